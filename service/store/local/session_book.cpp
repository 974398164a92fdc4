/*
 * Keeps open sessions in a map for lookup and their ids in a queue by issue, from whose front both
 * expiry and the capacity limit remove. Issuing, checking and taking first drop what is stale.
 */
#include "session_book.h"

#include "random_text.h"

namespace orvanta::service {

SessionBook::SessionBook(std::chrono::minutes lifetime, std::size_t capacity)
    : lifetime_(lifetime), capacity_(capacity) {}

std::string SessionBook::issue() {
    std::string id = RandomAlphanumeric(SessionIdLength);
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    forgetStale(now);
    while (issued_.size() >= capacity_) {
        // A taken id stays queued until its turn and counts towards the capacity; erasing it again
        // does nothing.
        open_.erase(issued_.front().second);
        issued_.pop_front();
    }
    open_[id] = now;
    issued_.emplace_back(now, id);
    return id;
}

bool SessionBook::isOpen(const std::string& id) {
    std::lock_guard lock(mutex_);
    forgetStale(Clock::now());
    return open_.contains(id);
}

bool SessionBook::take(const std::string& id) {
    std::lock_guard lock(mutex_);
    forgetStale(Clock::now());
    // Check and removal share one lock, so an id is taken once.
    return open_.erase(id) == 1;
}

void SessionBook::forgetStale() {
    std::lock_guard lock(mutex_);
    forgetStale(Clock::now());
}

void SessionBook::forgetStale(Clock::time_point now) {
    while (!issued_.empty() && now - issued_.front().first > lifetime_) {
        open_.erase(issued_.front().second);
        issued_.pop_front();
    }
}

} // namespace orvanta::service
