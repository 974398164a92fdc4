#pragma once

#include <array>

namespace orvanta {

// Binds the socket to a free loopback port, and gives that port.
int BindToFreeLoopbackPort(int socket);

// A loopback port that is free now (bound once and let go): for a peer started by port number.
int FreeLoopbackPort();

// Whether something listens on that loopback port.
bool AcceptsConnections(int port);

// A loopback address where nothing listens: bound, never listening, so connections are refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

protected:
    int socket_;
    int port_ = 0;
};

// A listener whose accept queue is full, so a new connection never gets through the handshake.
class UnansweredPort : public RefusingPort {
public:
    UnansweredPort();
    ~UnansweredPort();

private:
    std::array<int, 4> fillers_{};
};

} // namespace orvanta
