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

} // namespace

ProxyHeader ReadProxyHeader(std::span<const std::uint8_t> bytes) {
    using Kind = ProxyHeader::Kind;
    const std::size_t compared = std::min(bytes.size(), kSignature.size());
    if (!std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(compared), kSignature.begin()))
        return Of(Kind::Absent);
    if (bytes.size() < kFixedLength)
        return Of(Kind::NeedMore);
    const std::uint8_t versionAndCommand = bytes[12];
    const std::uint8_t family = bytes[13];
    const std::size_t length = kFixedLength + ((std::size_t(bytes[14]) << 8) | bytes[15]);
    if ((versionAndCommand & 0xF0) != kVersion2 || length > kLongestProxyHeader)
        return Of(Kind::Malformed);
    const std::uint8_t command = versionAndCommand & 0x0F;
    if (command != kCommandLocal && command != kCommandProxy)
        return Of(Kind::Malformed);
    if (bytes.size() < length)
        return Of(Kind::NeedMore);
    if (command == kCommandLocal)
        return Of(Kind::Local, length);
    const std::uint8_t* addresses = bytes.data() + kFixedLength;
    ProxyHeader header = Of(Kind::Proxied, length);
    // Source address, destination address, source port, destination port; ports big-endian.
    if (family == kTcpOverIpv4) {
        if (length < kFixedLength + 12)
            return Of(Kind::Malformed);
        sockaddr_in client{};
        client.sin_family = AF_INET;
        std::memcpy(&client.sin_addr, addresses, 4);
        std::memcpy(&client.sin_port, addresses + 8, 2);
        std::memcpy(&header.client, &client, sizeof client);
        header.clientLength = sizeof client;
    } else if (family == kTcpOverIpv6) {
        if (length < kFixedLength + 36)
            return Of(Kind::Malformed);
        sockaddr_in6 client{};
        client.sin6_family = AF_INET6;
        std::memcpy(&client.sin6_addr, addresses, 16);
        std::memcpy(&client.sin6_port, addresses + 32, 2);
        std::memcpy(&header.client, &client, sizeof client);
        header.clientLength = sizeof client;
    } else {
        return Of(Kind::Local, length);
    }
    return header;
}

} // namespace orvanta::service
