#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <vector>

// The process's resident memory, read from /proc/self/statm every period and printed.
class RssSampler : public QObject {
public:
    struct Sample {
        int64_t seconds = 0;
        uint64_t bytes = 0;
    };

    RssSampler(const QElapsedTimer& clock, std::chrono::milliseconds period);

    void sample();
    const std::vector<Sample>& samples() const { return samples_; }

private:
    const QElapsedTimer& clock_;
    QTimer timer_;
    std::vector<Sample> samples_;
};

uint64_t ResidentBytes();
