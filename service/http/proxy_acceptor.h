#pragma once

#include "address_range.h"

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace orvanta::service {

// True when the address is one of the trusted balancers'.
bool IsTrusted(const std::vector<AddressRange>& trusted, const sockaddr* address);

// Accepts the connections of a listening socket on a thread of its own, so that one thread waits on
// the socket rather than every worker of the HTTP server, and so that a connection from a trusted
// balancer can have its PROXY protocol v2 header taken off before the server reads it: the server
// then gets the connection under the client's address, which its per-address limit and its log
// see. A connection from anywhere else is handed over at once, as it came, and so is one from a
// balancer's address that starts without the header (someone on that machine); one whose header
// is malformed, or does not come within seconds, is closed.
class ProxyAcceptor {
public:
    // Takes over `listenFd`. `handOver` owns every descriptor it is given.
    using HandOver = std::function<void(int fd, const sockaddr* client, socklen_t length)>;
    ProxyAcceptor(int listenFd, std::vector<AddressRange> trusted, HandOver handOver);
    ~ProxyAcceptor();
    ProxyAcceptor(const ProxyAcceptor&) = delete;
    ProxyAcceptor& operator=(const ProxyAcceptor&) = delete;

    struct Waiting;

private:
    void run();
    void acceptAll();
    void read(Waiting& waiting);

    const int listenFd_;
    const std::vector<AddressRange> trusted_;
    const HandOver handOver_;
    int epollFd_ = -1;
    int stopFd_ = -1;
    std::vector<std::unique_ptr<Waiting>> waiting_;
    std::thread thread_;
};

} // namespace orvanta::service
