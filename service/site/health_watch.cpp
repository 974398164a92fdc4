#include "health_watch.h"

#include <cstdio>

namespace orvanta::service {

namespace {

constexpr auto kCheckEvery = std::chrono::seconds(1);

} // namespace

HealthWatch::HealthWatch(FileStore& store) : store_(store), thread_([this] { run(); }) {}

HealthWatch::~HealthWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wanted_.notify_all();
    thread_.join();
}

std::optional<HealthWatch::Verdict> HealthWatch::verdict(const Wake& wake) {
    std::lock_guard lock(mutex_);
    if (last_ && std::chrono::steady_clock::now() - checkedAt_ < kCheckEvery)
        return last_;
    waiting_.push_back(wake);
    wanted_.notify_all();
    return std::nullopt;
}

// Checks while someone waits for a verdict; the waiting are woken outside the lock.
void HealthWatch::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wanted_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_)
            return;
        lock.unlock();
        Verdict found;
        try {
            store_.check();
        } catch (const std::exception& error) {
            found = error.what();
        }
        lock.lock();
        // Said once when it changes, not on every check of the balancer.
        const Verdict before = last_.value_or(Verdict());
        if (found && found != before)
            std::fprintf(stderr, "Unhealthy: %s\n", found->c_str());
        else if (!found && before)
            std::fprintf(stderr, "Healthy again\n");
        last_ = std::move(found);
        checkedAt_ = std::chrono::steady_clock::now();
        std::vector<Wake> woken;
        woken.swap(waiting_);
        lock.unlock();
        for (const Wake& wake : woken)
            wake();
        lock.lock();
    }
}

} // namespace orvanta::service
