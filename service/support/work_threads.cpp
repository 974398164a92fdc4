#include "work_threads.h"

namespace orvanta::service {

WorkThreads::WorkThreads(unsigned count, std::size_t mostQueued) : mostQueued_(mostQueued) {
    try {
        for (unsigned n = 0; n < count; ++n)
            threads_.emplace_back([this] { run(); });
    } catch (...) {
        stop();
        throw;
    }
}

WorkThreads::~WorkThreads() {
    stop();
}

void WorkThreads::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

bool WorkThreads::offer(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= mostQueued_)
            return false;
        queue_.push_back(std::move(work));
    }
    queued_.notify_one();
    return true;
}

void WorkThreads::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        work = nullptr; // what it holds goes before the lock is taken again
        lock.lock();
    }
}

} // namespace orvanta::service
