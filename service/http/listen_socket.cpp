/*
 * Turns a host and port into a listening TCP socket. The resolver may return several addresses,
 * IPv4 and IPv6; they are tried in its order, and the first that both binds and listens is
 * returned with the port the kernel reports. A failed candidate leaves only its reason, and the
 * last such reason goes into the HttpError thrown when none is left.
 */
#include "listen_socket.h"

#include "filled_text.h"
#include "http_error.h"
#include "http_texts.h"
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvanta::service {

namespace {

// Asks the kernel rather than trusting the requested port, since a request for port 0 is bound to
// a free port known only after bind.
int BoundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

} // namespace

// SO_REUSEADDR only: with SO_REUSEPORT a second service on the same port would silently share
// its connections.
ListenSocket Listen(const std::string& host, int port, Congestion congestion) {
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // The resolver reports failure through its return value, with codes of its own, hence
    // gai_strerror here and strerror for the socket calls.
    if (const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found))
        throw HttpError(HttpFailureKind::CannotListen,
                        Filled(texts::CannotListen, where, ::gai_strerror(error)));
    std::string failure(texts::AddressNotUsable);
    for (addrinfo* candidate = found; candidate; candidate = candidate->ai_next) {
        const int fd = ::socket(candidate->ai_family,
                                candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (congestion == Congestion::Bbr) {
            static constexpr char kBbr[] = "bbr";
            ::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, kBbr, sizeof kBbr - 1);
        }
        if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 &&
            ::listen(fd, SOMAXCONN) == 0) {
            ::freeaddrinfo(found);
            return ListenSocket{fd, BoundPort(fd)};
        }
        // Taken before close, which may overwrite errno.
        failure = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    throw HttpError(HttpFailureKind::CannotListen, Filled(texts::CannotListen, where, failure));
}

} // namespace orvanta::service
