#include "moving_rate.h"

namespace orvanta {

namespace {
// Below this a rate is mostly the jitter of the redraw timer.
constexpr int64_t kShortestSpan = 200;
} // namespace

void MovingRate::add(int64_t milliseconds, uint64_t bytes) {
    if (!samples_.empty() && milliseconds <= samples_.back().milliseconds) {
        samples_.back().bytes = bytes;
        return;
    }
    samples_.push_back({milliseconds, bytes});
    // The oldest sample kept is the last one at or before the window's start, so that the rate
    // always spans the whole window once there is one.
    while (samples_.size() > 2 && samples_[1].milliseconds <= milliseconds - kWindowMilliseconds)
        samples_.pop_front();
}

std::optional<double> MovingRate::bytesPerSecond() const {
    if (samples_.size() < 2)
        return std::nullopt;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const int64_t span = last.milliseconds - first.milliseconds;
    if (span < kShortestSpan)
        return std::nullopt;
    const uint64_t moved = last.bytes >= first.bytes ? last.bytes - first.bytes : 0;
    return double(moved) * 1000.0 / double(span);
}

} // namespace orvanta
