/*
 * Watches a run from two sides. Timers in the event loop report an overdue phase and stamp
 * lastBeat_ every 500 ms; a separate thread looks at that stamp about once a second and ends the
 * process when it is too old.
 */
#include "hang_watch.h"

#include <cstdio>
#include <cstdlib>

namespace {

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

HangWatch::HangWatch(std::chrono::milliseconds stuckLoopLimit,
                     std::function<void(const std::string&)> onHang)
    : onHang_(std::move(onHang)), lastBeat_(Now()) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { onHang_(phase_); });
    connect(&heartbeat_, &QTimer::timeout, this, [this] { lastBeat_ = Now(); });
    heartbeat_.start(std::chrono::milliseconds(500));
    thread_ = std::thread([this, stuckLoopLimit] { watchLoop(stuckLoopLimit); });
}

HangWatch::~HangWatch() {
    {
        // Changed under the mutex, so watchLoop cannot miss the wake-up between testing the flag
        // and going to sleep.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

// Arming again replaces the previous phase and restarts its deadline.
void HangWatch::arm(const std::string& phase, std::chrono::milliseconds deadline) {
    phase_ = phase;
    deadline_.start(deadline);
}

void HangWatch::disarm() {
    deadline_.stop();
}

void HangWatch::watchLoop(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
        if (Now() - lastBeat_ > limit.count()) {
            std::fprintf(stderr, "HANG: the event loop has not turned for %lld s; ending.\n",
                         (long long)(limit.count() / 1000));
            std::fflush(stderr);
            // Runs no destructors or exit handlers, which might wait for the stuck thread.
            std::_Exit(3);
        }
    }
}
