#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace orvanta {

// Bytes a second over the last few seconds: steady on a steady link, quick to follow a change,
// and blind to bytes that were there before (a resumed part). An average weighted by redraws
// showed a third of what arrived when the redraws came unevenly.
class MovingRate {
public:
    static constexpr int64_t kWindowMilliseconds = 5000;

    // The count of bytes moved so far, at a time in milliseconds that never goes back.
    void add(int64_t milliseconds, uint64_t bytes);
    // Nothing until the samples span a fifth of a second.
    std::optional<double> bytesPerSecond() const;

private:
    struct Sample {
        int64_t milliseconds = 0;
        uint64_t bytes = 0;
    };
    std::deque<Sample> samples_;
};

} // namespace orvanta
