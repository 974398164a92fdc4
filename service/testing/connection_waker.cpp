#include "connection_waker.h"

#include <microhttpd.h>

#include <vector>

namespace orvanta::service {

ConnectionWaker::ConnectionWaker() : waker_([this] { wake(); }) {}

ConnectionWaker::~ConnectionWaker() {
    releaseAll();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    waker_.join();
}

bool ConnectionWaker::holdUntil(MHD_Connection* connection, Clock::time_point when,
                                std::function<void()> then) {
    std::lock_guard lock(mutex_);
    if (released_)
        return false;
    MHD_suspend_connection(connection);
    held_.emplace(when, Held{connection, std::move(then)});
    changed_.notify_all();
    return true;
}

void ConnectionWaker::Resume(Held& held) {
    if (held.then)
        held.then();
    MHD_resume_connection(held.connection);
}

void ConnectionWaker::releaseAll() {
    std::vector<Held> now;
    {
        std::unique_lock lock(mutex_);
        released_ = true;
        for (auto& [when, held] : held_)
            now.push_back(std::move(held));
        held_.clear();
        changed_.wait(lock, [this] { return resuming_ == 0; });
    }
    for (Held& held : now)
        Resume(held);
}

// Resumes outside the lock: the server's workers take it while they hold locks of their own.
void ConnectionWaker::wake() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (held_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto first = held_.begin();
        // A copy: releaseAll may free the entry while this waits.
        const Clock::time_point wakeAt = first->first;
        if (wakeAt > Clock::now()) {
            changed_.wait_until(lock, wakeAt);
            continue;
        }
        Held due = std::move(first->second);
        held_.erase(first);
        ++resuming_;
        lock.unlock();
        Resume(due);
        lock.lock();
        --resuming_;
        changed_.notify_all();
    }
}

} // namespace orvanta::service
