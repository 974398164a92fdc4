/*
 * Takes a sample on every timer tick, keeps it and prints it at once, so the figures can be
 * followed during the run.
 */
#include "rss_sampler.h"

#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>

uint64_t ResidentBytes(const char* path) {
    std::ifstream statm(path);
    uint64_t size = 0;
    uint64_t resident = 0;
    // The second field of statm counts resident pages, not bytes. If nothing can be read, resident
    // stays 0.
    statm >> size >> resident;
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}

uint64_t HeapInUse() {
    const struct mallinfo2 heap = mallinfo2();
    // Large blocks that malloc maps on their own are missing from uordblks; hblkhd adds them.
    return heap.uordblks + heap.hblkhd;
}

RssSampler::RssSampler(const QElapsedTimer& clock, std::chrono::milliseconds period, pid_t service)
    : clock_(clock), service_(service) {
    connect(&timer_, &QTimer::timeout, this, &RssSampler::sample);
    timer_.start(period);
}

void RssSampler::sample() {
    const std::string serviceStatm = "/proc/" + std::to_string(service_) + "/statm";
    const Sample now{clock_.elapsed() / 1000, ResidentBytes(), HeapInUse(),
                     ResidentBytes(serviceStatm.c_str())};
    samples_.push_back(now);
    // Minutes and seconds: 3725 s is printed as 62:05.
    std::printf("[%3lld:%02lld] rss %.1f MiB, heap in use %.1f MiB; service rss %.1f MiB\n",
                (long long)(now.seconds / 60), (long long)(now.seconds % 60),
                double(now.bytes) / (1 << 20), double(now.heapInUse) / (1 << 20),
                double(now.service) / (1 << 20));
    std::fflush(stdout);
}
