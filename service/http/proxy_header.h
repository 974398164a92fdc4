#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvanta::service {

// The longest PROXY protocol v2 header taken: the 16 fixed bytes, two IPv6 addresses with their
// ports (36) and room for the few extensions a balancer adds (ALPN, authority, TLS version).
inline constexpr std::size_t kLongestProxyHeader = 16 + 36 + 460;

// What the first bytes of a connection from a balancer say.
struct ProxyHeader {
    enum class Kind {
        NeedMore, // a header may be under way: wait for more bytes
        Absent,   // the connection starts with something else (plain HTTP): nothing to take off
        Local,    // the balancer's own connection (a health check): keep the peer's address
        Proxied,  // a client's connection: `client` holds its address
        Malformed,
    };
    Kind kind = Kind::NeedMore;
    std::size_t length = 0; // bytes the header takes, for Local and Proxied
    sockaddr_storage client{};
    socklen_t clientLength = 0;
};

// Reads the PROXY protocol v2 header (the binary one) at the start of `bytes`, the bytes received
// so far. Addresses other than TCP over IPv4 or IPv6 count as Local: the peer's own is kept.
ProxyHeader ReadProxyHeader(std::span<const std::uint8_t> bytes);

} // namespace orvanta::service
