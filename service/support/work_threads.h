#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvanta::service {

// Threads of their own for calls that wait (on the disk), so that the thread that hands one over
// goes on at once. Work runs in the order handed over; what is still queued when this goes is run
// before its threads end.
class WorkThreads {
public:
    // At most `mostQueued` calls wait for a thread; offer() refuses more.
    WorkThreads(unsigned count, std::size_t mostQueued);
    ~WorkThreads();
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;

    // False, and `work` dropped, when the queue is full. `work` must not raise.
    bool offer(std::function<void()> work);

private:
    void run();
    void stop();

    const std::size_t mostQueued_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace orvanta::service
