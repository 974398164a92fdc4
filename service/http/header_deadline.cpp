#include "header_deadline.h"

#include <sys/socket.h>

#include <algorithm>

namespace orvanta::service {

HeaderDeadline::HeaderDeadline(std::chrono::milliseconds deadline)
    : deadline_(deadline), watcher_([this] { watch(); }) {}

HeaderDeadline::~HeaderDeadline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

void HeaderDeadline::awaitHeader(MHD_Connection* connection, int fd) {
    std::lock_guard lock(mutex_);
    awaited_[connection] = Awaited{fd, Clock::now() + deadline_};
}

void HeaderDeadline::headerArrived(MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    awaited_.erase(connection);
}

// The server calls this before it closes the descriptor, so the watcher never touches one that
// may have been reused.
void HeaderDeadline::closed(MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    awaited_.erase(connection);
}

void HeaderDeadline::watch() {
    const auto period = std::clamp<std::chrono::milliseconds>(
        deadline_ / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
        const auto now = Clock::now();
        for (auto entry = awaited_.begin(); entry != awaited_.end();) {
            if (entry->second.due <= now) {
                ::shutdown(entry->second.fd, SHUT_RDWR);
                entry = awaited_.erase(entry);
            } else {
                ++entry;
            }
        }
    }
}

} // namespace orvanta::service
