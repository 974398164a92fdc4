#pragma once

#include "unique_fd.h"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A TCP forwarder on a fixed loopback port in front of the service. The window's address never
// changes, yet the service behind it can go away and come back on another port; while the gate
// is closed its port refuses connections, as a service that is down does.
class LoopbackGate {
public:
    // Listens on a free port below the system's ephemeral range, so that no outgoing connection
    // takes the port while the gate is closed. Raises std::runtime_error when it cannot.
    explicit LoopbackGate(int backendPort);
    ~LoopbackGate();
    LoopbackGate(const LoopbackGate&) = delete;
    LoopbackGate& operator=(const LoopbackGate&) = delete;

    int port() const { return port_; }
    // Later connections are forwarded there.
    void setBackend(int backendPort);
    // Refuses new connections and resets the ones in flight.
    void close();
    // Listens again on the same port. Raises std::runtime_error when the port stays taken.
    void open();

private:
    struct Link;

    void run();
    void runInLoop(const std::function<void()>& command);
    void accept();
    bool listen();

    int port_ = 0;
    int backendPort_ = 0;
    UniqueFd listener_;
    UniqueFd wake_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Link>> links_;

    std::mutex mutex_;
    std::vector<std::function<void()>> commands_;
    std::thread thread_;
};
