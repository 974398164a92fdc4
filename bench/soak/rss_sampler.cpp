#include "rss_sampler.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

RssSampler::RssSampler(const QElapsedTimer& clock, std::chrono::milliseconds period)
    : clock_(clock) {
    connect(&timer_, &QTimer::timeout, this, &RssSampler::sample);
    timer_.start(period);
}

void RssSampler::sample() {
    const Sample now{clock_.elapsed() / 1000, ResidentBytes()};
    samples_.push_back(now);
    std::printf("[%3lld:%02lld] rss %.1f MiB\n", (long long)(now.seconds / 60),
                (long long)(now.seconds % 60), double(now.bytes) / (1 << 20));
    std::fflush(stdout);
}
