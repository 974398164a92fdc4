#include "proxy_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvanta::service;
using Kind = ProxyHeader::Kind;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kSignature{0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

// A header as a balancer writes it: signature, version and command, family, length, addresses.
Bytes Header(std::uint8_t versionAndCommand, std::uint8_t family, const Bytes& addresses) {
    Bytes header = kSignature;
    header.push_back(versionAndCommand);
    header.push_back(family);
    header.push_back(std::uint8_t(addresses.size() >> 8));
    header.push_back(std::uint8_t(addresses.size() & 0xFF));
    header.insert(header.end(), addresses.begin(), addresses.end());
    return header;
}

// 203.0.113.7:40000 to 192.0.2.1:80, then any extensions.
Bytes Ipv4Addresses(const Bytes& extensions = {}) {
    Bytes addresses{203, 0, 113, 7, 192, 0, 2, 1, 0x9C, 0x40, 0x00, 0x50};
    for (const std::uint8_t byte : extensions)
        addresses.push_back(byte);
    return addresses;
}

// 2001:db8::5 port 443 to 2001:db8::1 port 8642.
Bytes Ipv6Addresses() {
    Bytes addresses(36, 0);
    addresses[0] = 0x20, addresses[1] = 0x01, addresses[2] = 0x0d, addresses[3] = 0xb8;
    addresses[15] = 5;
    addresses[16] = 0x20, addresses[17] = 0x01, addresses[18] = 0x0d, addresses[19] = 0xb8;
    addresses[31] = 1;
    addresses[32] = 0x01, addresses[33] = 0xBB, addresses[34] = 0x21, addresses[35] = 0xC2;
    return addresses;
}

std::string ClientText(const ProxyHeader& header) {
    char text[INET6_ADDRSTRLEN] = "";
    std::uint16_t port = 0;
    if (header.client.ss_family == AF_INET) {
        const auto& client = reinterpret_cast<const sockaddr_in&>(header.client);
        ::inet_ntop(AF_INET, &client.sin_addr, text, sizeof text);
        port = ntohs(client.sin_port);
    } else if (header.client.ss_family == AF_INET6) {
        const auto& client = reinterpret_cast<const sockaddr_in6&>(header.client);
        ::inet_ntop(AF_INET6, &client.sin6_addr, text, sizeof text);
        port = ntohs(client.sin6_port);
    }
    return std::string(text) + " " + std::to_string(port);
}

Bytes Concatenated(Bytes bytes, const std::string& rest) {
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

TEST(ProxyHeader, ReadsWholeHeaders) {
    const Bytes alpn{0x01, 0x00, 0x02, 'h', '2'}; // an extension, read past
    const struct {
        const char* name;
        Bytes bytes;
        Kind kind;
        std::size_t length;
        std::string client;
    } cases[] = {
        {"TCP over IPv4", Header(0x21, 0x11, Ipv4Addresses()), Kind::Proxied, 28,
         "203.0.113.7 40000"},
        {"TCP over IPv6", Header(0x21, 0x21, Ipv6Addresses()), Kind::Proxied, 52,
         "2001:db8::5 443"},
        {"with an extension", Header(0x21, 0x11, Ipv4Addresses(alpn)), Kind::Proxied, 33,
         "203.0.113.7 40000"},
        {"followed by the request",
         Concatenated(Header(0x21, 0x11, Ipv4Addresses()), "GET / HTTP/1.1\r\n"), Kind::Proxied, 28,
         "203.0.113.7 40000"},
        {"the balancer's own check", Header(0x20, 0x00, {}), Kind::Local, 16, " 0"},
        {"a local command with addresses", Header(0x20, 0x11, Ipv4Addresses()), Kind::Local, 28,
         " 0"},
        {"UDP over IPv4", Header(0x21, 0x12, Ipv4Addresses()), Kind::Local, 28, " 0"},
        {"a Unix socket", Header(0x21, 0x31, Bytes(216, 0)), Kind::Local, 232, " 0"},
        {"plain HTTP", Concatenated({}, "GET /upload_page.php HTTP/1.1\r\n"), Kind::Absent, 0,
         " 0"},
        {"the text header of version 1", Concatenated({}, "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\r\n"),
         Kind::Absent, 0, " 0"},
        {"version 1 in the binary form", Header(0x11, 0x11, Ipv4Addresses()), Kind::Malformed, 0,
         " 0"},
        {"an unknown command", Header(0x22, 0x11, Ipv4Addresses()), Kind::Malformed, 0, " 0"},
        {"IPv4 addresses cut short", Header(0x21, 0x11, Bytes(11, 0)), Kind::Malformed, 0, " 0"},
        {"IPv6 addresses cut short", Header(0x21, 0x21, Bytes(35, 0)), Kind::Malformed, 0, " 0"},
        {"longer than taken", Header(0x21, 0x11, Bytes(kLongestProxyHeader - 15, 0)),
         Kind::Malformed, 0, " 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyHeader header = ReadProxyHeader(c.bytes);
        EXPECT_EQ(header.kind, c.kind);
        EXPECT_EQ(header.length, c.length);
        EXPECT_EQ(ClientText(header), c.client);
    }
}

// Every beginning of a header asks for more, whether it ends in the signature, the fixed part or
// the addresses; none is taken for another kind before the whole header is in.
TEST(ProxyHeader, WaitsForTheWholeHeader) {
    for (const Bytes& whole : {Header(0x21, 0x11, Ipv4Addresses()),
                               Header(0x21, 0x21, Ipv6Addresses()), Header(0x20, 0x00, {})}) {
        for (std::size_t size = 0; size < whole.size(); ++size) {
            SCOPED_TRACE(size);
            const Bytes start(whole.begin(), whole.begin() + std::ptrdiff_t(size));
            EXPECT_EQ(ReadProxyHeader(start).kind, Kind::NeedMore);
        }
        EXPECT_NE(ReadProxyHeader(whole).kind, Kind::NeedMore);
    }
}

TEST(ProxyHeader, LongestHeaderIsTaken) {
    const Bytes longest = Header(0x21, 0x11, Ipv4Addresses(Bytes(kLongestProxyHeader - 28, 0)));
    ASSERT_EQ(longest.size(), kLongestProxyHeader);
    const ProxyHeader header = ReadProxyHeader(longest);
    EXPECT_EQ(header.kind, Kind::Proxied);
    EXPECT_EQ(header.length, kLongestProxyHeader);
}

} // namespace
