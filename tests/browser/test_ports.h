#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

// Binds the socket to a free loopback port, and gives that port.
inline int BindToFreeLoopbackPort(int socket) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A loopback address where nothing listens: bound, never listening, so connections are refused.
class RefusingPort {
public:
    RefusingPort()
        : socket_(::socket(AF_INET, SOCK_STREAM, 0)), port_(BindToFreeLoopbackPort(socket_)) {}
    ~RefusingPort() { ::close(socket_); }
    int port() const { return port_; }

protected:
    int socket_;
    int port_ = 0;
};

// A listener whose accept queue is full, so a new connection never gets through the handshake.
class UnansweredPort : public RefusingPort {
public:
    UnansweredPort() {
        ::listen(socket_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port_));
        for (int& client : fillers_) {
            client = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(client, F_SETFL, O_NONBLOCK);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    ~UnansweredPort() {
        for (int client : fillers_)
            ::close(client);
    }

private:
    std::array<int, 4> fillers_{};
};
