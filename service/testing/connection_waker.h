#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

struct MHD_Connection;

namespace orvanta::service {

// Holds connections of the server back for a while without holding a worker: each is suspended
// and resumed again later from a thread of its own.
class ConnectionWaker {
public:
    using Clock = std::chrono::steady_clock;

    ConnectionWaker();
    ~ConnectionWaker();
    ConnectionWaker(const ConnectionWaker&) = delete;
    ConnectionWaker& operator=(const ConnectionWaker&) = delete;

    // From a callback of the connection: suspends it until `when`, then runs `then` (which may
    // queue its response) and resumes it. False, with nothing suspended, once released.
    bool holdUntil(MHD_Connection* connection, Clock::time_point when,
                   std::function<void()> then = {});
    // Lets every held connection go now and refuses later holds; returns when none is held.
    void releaseAll();

private:
    struct Held {
        MHD_Connection* connection;
        std::function<void()> then;
    };
    void wake();
    static void Resume(Held& held);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<Clock::time_point, Held> held_;
    int resuming_ = 0;
    bool released_ = false;
    bool stopping_ = false;
    std::thread waker_;
};

} // namespace orvanta::service
