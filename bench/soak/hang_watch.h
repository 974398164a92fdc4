#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Ends a run that no longer moves. A phase that outlasts its deadline while events still flow
// (perhaps inside one of the window's own waits) calls onHang; an event loop that stops turning
// altogether is caught by a thread of its own, which can only say so and end the process.
class HangWatch : public QObject {
public:
    HangWatch(std::chrono::milliseconds stuckLoopLimit,
              std::function<void(const std::string&)> onHang);
    ~HangWatch() override;

    // The phase must end before the deadline.
    void arm(const std::string& phase, std::chrono::milliseconds deadline);
    void disarm();

private:
    void watchLoop(std::chrono::milliseconds limit);

    std::function<void(const std::string&)> onHang_;
    std::string phase_;
    QTimer deadline_;
    QTimer heartbeat_;
    std::atomic<int64_t> lastBeat_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};
