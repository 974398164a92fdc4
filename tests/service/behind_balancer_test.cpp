// The service behind a balancer: the PROXY protocol v2 header of a trusted one names the client
// for the per-address limit, and its forwarded scheme and host make the links; nobody else's
// are believed.
#include "address_range.h"
#include "raw_connection.h"
#include "service_client.h"
#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace orvanta::service;

namespace {

// What a balancer puts before the bytes of a client at `client` (TCP over IPv4).
std::string ProxyHeaderFor(const std::string& client) {
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header += "\x21\x11";
    header += std::string("\x00\x0c", 2);
    in_addr address{};
    ::inet_pton(AF_INET, client.c_str(), &address);
    header.append(reinterpret_cast<const char*>(&address), 4);
    ::inet_pton(AF_INET, "127.0.0.1", &address);
    header.append(reinterpret_cast<const char*>(&address), 4);
    header += std::string("\x9c\x40\x21\xc2", 4); // ports 40000 and 8642
    return header;
}

// A raw connection whose sends are checked whole, as each of these tests expects.
class Connection : public RawConnection {
public:
    explicit Connection(int port) : RawConnection(port) { EXPECT_TRUE(connected()); }

    void send(const std::string& bytes) { EXPECT_TRUE(RawConnection::send(bytes)); }
    // Whatever comes until the server closes, or nothing more comes for `quiet`.
    std::string received(std::chrono::milliseconds quiet = std::chrono::seconds(10)) {
        return receive(quiet);
    }
    // True when the server closed the connection without a word within `within`.
    bool closedUnanswered(std::chrono::milliseconds within) {
        return receive(within).empty() && closed();
    }
};

const std::string kPageRequest =
    "GET /upload_page.php HTTP/1.1\r\nHost: files.example\r\nConnection: close\r\n\r\n";

ServiceOptions BehindBalancer(const char* trusted, unsigned perAddress = 256) {
    ServiceOptions options;
    options.server.trustedProxies.push_back(*AddressRange::Parse(trusted));
    options.server.maxPerAddress = perAddress;
    return options;
}

TEST(BehindBalancer, PerAddressLimitCountsTheClientsTheHeaderNames) {
    TestServer server(BehindBalancer("127.0.0.0/8", 2));
    // Two connections of one client, each held inside its header block.
    Connection first(server.port()), second(server.port());
    for (Connection* held : {&first, &second})
        held->send(ProxyHeaderFor("203.0.113.7") + "GET /upload_page.php HTTP/1.1\r\n");
    // The server has taken both before the third comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Connection third(server.port());
    third.send(ProxyHeaderFor("203.0.113.7") + kPageRequest);
    EXPECT_TRUE(third.closedUnanswered(std::chrono::seconds(5)));

    // Another client through the same balancer, and the balancer's own address, are served.
    Connection other(server.port());
    other.send(ProxyHeaderFor("203.0.113.8") + kPageRequest);
    EXPECT_TRUE(other.received().starts_with("HTTP/1.1 200 "));
    Connection direct(server.port());
    direct.send(kPageRequest);
    EXPECT_TRUE(direct.received().starts_with("HTTP/1.1 200 "));
}

TEST(BehindBalancer, MalformedHeadersFromTheBalancerCloseTheConnection) {
    TestServer server(BehindBalancer("127.0.0.1"));
    const std::string signature("\r\n\r\n\0\r\nQUIT\n", 12);
    for (const std::string& header : {signature + "\x11\x11" + std::string("\x00\x0c", 2),
                                      signature + "\x21\x11" + std::string("\x00\x03", 2) + "abc",
                                      signature + "\x21\x11" + std::string("\xff\xff", 2)}) {
        Connection connection(server.port());
        connection.send(header + kPageRequest);
        EXPECT_TRUE(connection.closedUnanswered(std::chrono::seconds(5)));
    }
}

TEST(BehindBalancer, HeaderInPiecesIsWaitedFor) {
    TestServer server(BehindBalancer("127.0.0.1", 1));
    Connection held(server.port());
    held.send(ProxyHeaderFor("203.0.113.7") + "GET /upload_page.php HTTP/1.1\r\n");
    // Cut in the signature, in the fixed part and in the addresses; each another client than the
    // one the limit already holds, which only a header read whole can tell.
    for (const std::size_t cut : {std::size_t(5), std::size_t(14), std::size_t(20)}) {
        SCOPED_TRACE(cut);
        const std::string header = ProxyHeaderFor("203.0.113." + std::to_string(cut));
        Connection connection(server.port());
        connection.send(header.substr(0, cut));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection.send(header.substr(cut) + kPageRequest);
        EXPECT_TRUE(connection.received().starts_with("HTTP/1.1 200 "));
    }
}

// A header from an address no one trusts is not taken off: the request then makes no sense.
TEST(BehindBalancer, HeaderFromAnUntrustedAddressIsNotBelieved) {
    TestServer server(BehindBalancer("192.0.2.1"));
    Connection connection(server.port());
    connection.send(ProxyHeaderFor("203.0.113.7") + kPageRequest);
    const std::string reply = connection.received();
    EXPECT_FALSE(reply.starts_with("HTTP/1.1 200 ")) << reply;
}

std::string LinkAfterUpload(TestServer& server, const std::string& before,
                            const std::string& headers) {
    TestClient client("127.0.0.1", server.port());
    const std::string body = ClientBody("report.pdf", "the bytes");
    Connection connection(server.port());
    connection.send(before + "POST " + FreshUploadPath(client) + " HTTP/1.1\r\n" + headers +
                    "Content-Type: " + ClientContentType() + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const std::string reply = connection.received();
    std::smatch link;
    static const std::regex kHref(R"re(<a href="([^"]*)/[A-Za-z0-9]{12}/download/report\.pdf")re");
    return std::regex_search(reply, link, kHref) ? link[1].str() : "no link in " + reply;
}

TEST(BehindBalancer, LinksTakeTheSchemeAndHostTheClientUsedFromTrustedBalancersOnly) {
    const std::string forwarded = "Host: node-1.internal:8642\r\nX-Forwarded-Proto: https\r\n"
                                  "X-Forwarded-Host: files.example\r\n";
    TestServer trusting(BehindBalancer("127.0.0.1"));
    EXPECT_EQ(LinkAfterUpload(trusting, ProxyHeaderFor("203.0.113.7"), forwarded),
              "https://files.example");
    // The balancer's two hops: the one nearest the client counts.
    EXPECT_EQ(LinkAfterUpload(trusting, "",
                              "Host: node-1.internal\r\nX-Forwarded-Proto: https, http\r\n"),
              "https://node-1.internal");
    EXPECT_EQ(LinkAfterUpload(trusting, "", "Host: files.example\r\n"), "http://files.example");

    TestServer elsewhere(BehindBalancer("192.0.2.1"));
    EXPECT_EQ(LinkAfterUpload(elsewhere, "", forwarded), "http://node-1.internal:8642");
    TestServer alone;
    EXPECT_EQ(LinkAfterUpload(alone, "", forwarded), "http://node-1.internal:8642");
}

TEST(AddressRange, ParsesAddressesAndBlocks) {
    const auto v4 = [](const char* text) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &address.sin_addr);
        return address;
    };
    const auto v6 = [](const char* text) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, text, &address.sin6_addr);
        return address;
    };
    const struct {
        const char* range;
        const char* address;
        bool contained;
    } cases[] = {
        {"10.0.0.5", "10.0.0.5", true},
        {"10.0.0.5", "10.0.0.6", false},
        {"10.0.0.0/24", "10.0.0.77", true},
        {"10.0.0.0/24", "10.0.1.1", false},
        {"10.0.0.0/23", "10.0.1.1", true},
        {"0.0.0.0/0", "198.51.100.1", true},
        {"10.0.0.0/8", "::ffff:10.1.2.3", true},
        {"10.0.0.0/8", "::ffff:11.1.2.3", false},
        {"fd00::/8", "fd12::1", true},
        {"fd00::/8", "fe80::1", false},
        {"2001:db8::1", "2001:db8::1", true},
        {"2001:db8::1", "10.0.0.1", false},
        {"10.0.0.1", "::1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " " + c.address);
        const auto range = AddressRange::Parse(c.range);
        ASSERT_TRUE(range);
        if (std::string_view(c.address).find(':') == std::string_view::npos) {
            const sockaddr_in address = v4(c.address);
            EXPECT_EQ(range->contains(reinterpret_cast<const sockaddr*>(&address)), c.contained);
        } else {
            const sockaddr_in6 address = v6(c.address);
            EXPECT_EQ(range->contains(reinterpret_cast<const sockaddr*>(&address)), c.contained);
        }
    }
    for (const char* wrong : {"", "10.0.0", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "fd00::/129",
                              "host.example", "10.0.0.0/8/8"})
        EXPECT_FALSE(AddressRange::Parse(wrong)) << wrong;
}

} // namespace
