#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace orvanta {

// A loopback listener on a free port and a thread of its own, handing each connection in turn
// to a handler and closing it after: the ground of the servers that write raw bytes.
// Tests use those (ScriptedServer, EarlyRefusalOrigin), not this.
class RawListener {
public:
    using Handler = std::function<void(int connection)>;

    explicit RawListener(Handler handler);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    int port() const { return port_; }
    // Set once the listener is going: a handler that waits should give up.
    bool stopping() const { return stopping_; }

private:
    void serve();

    const Handler handler_;
    std::atomic<bool> stopping_{false};
    int socket_ = -1;
    int port_ = 0;
    std::thread thread_;
};

} // namespace orvanta
