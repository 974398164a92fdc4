#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <sys/types.h>
#include <vector>

// The soak's resident memory (the window's, since the service runs in a process of its own), read
// from /proc/self/statm every period and printed beside its heap in use (resident memory that
// grows while the heap in use does not is held by the allocator, not leaked) and the service's.
class RssSampler : public QObject {
public:
    struct Sample {
        int64_t seconds = 0;
        uint64_t bytes = 0;     // resident
        uint64_t heapInUse = 0; // what malloc has handed out and not got back
        uint64_t service = 0;   // the service process, resident
    };

    RssSampler(const QElapsedTimer& clock, std::chrono::milliseconds period, pid_t service);

    void sample();
    const std::vector<Sample>& samples() const { return samples_; }

private:
    const QElapsedTimer& clock_;
    pid_t service_;
    QTimer timer_;
    std::vector<Sample> samples_;
};

// Of a process; 0 when it cannot be read.
uint64_t ResidentBytes(const char* statm = "/proc/self/statm");
uint64_t HeapInUse();
