#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Connection;

namespace orvanta::service {

// Cuts off connections whose request header block takes longer than a deadline to arrive. The
// server's own time-out counts idle time only, so a sender of one byte a second would otherwise
// hold its connection for good. A connection past its deadline is shut down (never closed here:
// the server still owns the descriptor), which the server sees as the peer going away.
class HeaderDeadline {
public:
    explicit HeaderDeadline(std::chrono::milliseconds deadline);
    ~HeaderDeadline();
    HeaderDeadline(const HeaderDeadline&) = delete;
    HeaderDeadline& operator=(const HeaderDeadline&) = delete;

    // A header block is awaited: on a new connection, and after each answer on a kept one.
    void awaitHeader(MHD_Connection* connection, int fd);
    void headerArrived(MHD_Connection* connection);
    void closed(MHD_Connection* connection);

private:
    using Clock = std::chrono::steady_clock;
    struct Awaited {
        int fd = -1;
        Clock::time_point due;
    };
    void watch();

    const std::chrono::milliseconds deadline_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::unordered_map<MHD_Connection*, Awaited> awaited_;
    std::thread watcher_;
};

} // namespace orvanta::service
