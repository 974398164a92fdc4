#pragma once

#include <mutex>

struct MHD_Connection;

namespace orvanta::service {

// A request waiting on a peer without a worker: its connection leaves the server's loop
// (libmicrohttpd's suspend) until it is woken, from any thread. Shared with whatever wakes it,
// which may outlive the request.
class RequestPause {
public:
    enum class Outcome {
        Suspended, // return to the server: the connection comes back once woken
        GoOn,      // woken since the request last looked: look again at once
        Closing,   // the server stops: give up
    };

    explicit RequestPause(MHD_Connection* connection) : connection_(connection) {}
    RequestPause(const RequestPause&) = delete;
    RequestPause& operator=(const RequestPause&) = delete;

    // From a callback of the connection, once the request found it must wait.
    Outcome suspend();
    // From any thread; nothing once the request has ended.
    void wake();
    // The request has ended: later wakes do nothing.
    void end();
    // The server stops: the connection comes back now, and waits no more.
    void close();

private:
    std::mutex mutex_;
    MHD_Connection* connection_;
    bool suspended_ = false;
    bool woken_ = false;
    bool closing_ = false;
};

} // namespace orvanta::service
