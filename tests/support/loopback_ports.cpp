/*
 * Makes loopback ports in the states tests need: free, refusing or never answering. Binding to
 * port 0 lets the system choose, and getsockname tells which port it chose.
 */
#include "loopback_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanta {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    return address;
}

} // namespace

int BindToFreeLoopbackPort(int socket) {
    sockaddr_in address = Loopback(0);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The number is read before the temporary object closes its socket; from then on another process
// may take the port.
int FreeLoopbackPort() {
    const RefusingPort port;
    return port.port();
}

bool AcceptsConnections(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

// The port comes from binding socket_, so socket_ must stay declared before port_.
RefusingPort::RefusingPort()
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
      port_(BindToFreeLoopbackPort(socket_)) {}

RefusingPort::~RefusingPort() {
    ::close(socket_);
}

UnansweredPort::UnansweredPort() {
    ::listen(socket_, 0);
    const sockaddr_in address = Loopback(port_);
    for (int& client : fillers_) {
        // Non-blocking, because a connect that finds the queue full would otherwise hang this
        // constructor.
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
}

// The base class closes the listening socket afterwards.
UnansweredPort::~UnansweredPort() {
    for (int client : fillers_)
        ::close(client);
}

} // namespace orvanta
