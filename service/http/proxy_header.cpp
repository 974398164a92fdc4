/*
 * Decides from the bytes received so far whether a connection starts with a PROXY protocol v2
 * header, and extracts the client's address from it. Nothing is consumed or remembered between
 * calls, so after NeedMore the caller passes the same bytes again with more behind them.
 */
#include "proxy_header.h"

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace orvanta::service {

namespace {

constexpr std::array<std::uint8_t, 12> kSignature{0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                                  0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::size_t kFixedLength = 16;
constexpr std::uint8_t kVersion2 = 0x20;
constexpr std::uint8_t kCommandLocal = 0x00;
constexpr std::uint8_t kCommandProxy = 0x01;
constexpr std::uint8_t kTcpOverIpv4 = 0x11;
constexpr std::uint8_t kTcpOverIpv6 = 0x21;

ProxyHeader Of(ProxyHeader::Kind kind, std::size_t length = 0) {
    ProxyHeader header;
    header.kind = kind;
    header.length = length;
    return header;
}

template <typename SocketAddress>
void KeepClient(ProxyHeader& header, const SocketAddress& client) {
    std::memcpy(&header.client, &client, sizeof client);
    header.clientLength = sizeof client;
}

} // namespace

ProxyHeader ReadProxyHeader(std::span<const std::uint8_t> bytes) {
    using Kind = ProxyHeader::Kind;
    // Compares only what has arrived: a first byte of 'G' gives Absent at once, while 0x0D alone,
    // or no bytes, matches so far and ends in NeedMore below.
    const std::size_t compared = std::min(bytes.size(), kSignature.size());
    if (!std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(compared), kSignature.begin()))
        return Of(Kind::Absent);
    if (bytes.size() < kFixedLength)
        return Of(Kind::NeedMore);
    const std::uint8_t versionAndCommand = bytes[12];
    const std::uint8_t family = bytes[13];
    // The length field is big-endian and excludes the fixed part: 0x00 0x0C gives 16 + 12 = 28
    // bytes.
    const std::size_t length = kFixedLength + ((std::size_t(bytes[14]) << 8) | bytes[15]);
    // Checked before waiting for the rest, because a caller that looks at no more than
    // kLongestProxyHeader bytes would never see a longer header whole.
    if ((versionAndCommand & 0xF0) != kVersion2 || length > kLongestProxyHeader)
        return Of(Kind::Malformed);
    const std::uint8_t command = versionAndCommand & 0x0F;
    if (command != kCommandLocal && command != kCommandProxy)
        return Of(Kind::Malformed);
    if (bytes.size() < length)
        return Of(Kind::NeedMore);
    if (command == kCommandLocal)
        return Of(Kind::Local, length);
    if (family != kTcpOverIpv4 && family != kTcpOverIpv6)
        return Of(Kind::Local, length);
    // Source address, destination address, source port, destination port; ports big-endian.
    const std::size_t addressSize = family == kTcpOverIpv4 ? 4 : 16;
    // The declared length must cover both addresses and ports, at least 28 bytes for IPv4 and 52
    // for IPv6, or the copies below would read past the header. Anything beyond that is skipped,
    // yet still counted in the length.
    if (length < kFixedLength + 2 * addressSize + 4)
        return Of(Kind::Malformed);
    const std::uint8_t* address = bytes.data() + kFixedLength;
    const std::uint8_t* port = address + 2 * addressSize;
    ProxyHeader header = Of(Kind::Proxied, length);
    if (family == kTcpOverIpv4) {
        sockaddr_in client{};
        client.sin_family = AF_INET;
        std::memcpy(&client.sin_addr, address, addressSize);
        // Copied unconverted: the header and the socket address both hold the port in network
        // order.
        std::memcpy(&client.sin_port, port, 2);
        KeepClient(header, client);
    } else {
        sockaddr_in6 client{};
        client.sin6_family = AF_INET6;
        std::memcpy(&client.sin6_addr, address, addressSize);
        std::memcpy(&client.sin6_port, port, 2);
        KeepClient(header, client);
    }
    return header;
}

} // namespace orvanta::service
