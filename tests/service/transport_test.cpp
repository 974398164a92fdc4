// The service's connections as the kernel sees them: their congestion control, and who keeps a
// connection when idle ones crowd the limit.
#include "service_client.h"
#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

using namespace orvanta::service;

namespace {

// A connected socket from `source` (any port) to the loopback port, closed when it goes.
class Connection {
public:
    Connection(const char* source, int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    // True when the server closed the connection within `wait`.
    bool cutWithin(std::chrono::milliseconds wait) const {
        pollfd watch{fd_, POLLIN, 0};
        if (::poll(&watch, 1, int(wait.count())) != 1)
            return false;
        char byte = 0;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    int localPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

private:
    int fd_;
    bool connected_ = false;
};

std::string FirstWordOf(const char* path) {
    std::ifstream file(path);
    std::string word;
    file >> word;
    return word;
}

// The file's words, each between blanks.
std::string WordsOf(const char* path) {
    std::ifstream file(path);
    std::string words = " ";
    for (std::string word; file >> word;)
        words.append(word).append(" ");
    return words;
}

// The congestion control of the service's side of the connection from `clientPort`, as ss
// reports it.
std::string ServedCongestion(int servicePort, int clientPort) {
    const std::string command =
        "ss -Htin state established '( sport = :" + std::to_string(servicePort) +
        " and dport = :" + std::to_string(clientPort) + " )'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        output += buffer;
    for (const char* name : {"bbr", "cubic", "reno"}) {
        if (output.find(std::string(" ") + name + " ") != std::string::npos)
            return name;
    }
    return "(none in: " + output + ")";
}

} // namespace

TEST(Transport, ServesWithBbrWhereTheKernelAllowsIt) {
    const std::string systemDefault = FirstWordOf("/proc/sys/net/ipv4/tcp_congestion_control");
    // Without CAP_NET_ADMIN a socket may take only an allowed control; root any available one.
    const bool bbrUsable =
        WordsOf(::geteuid() == 0 ? "/proc/sys/net/ipv4/tcp_available_congestion_control"
                                 : "/proc/sys/net/ipv4/tcp_allowed_congestion_control")
            .find(" bbr ") != std::string::npos;
    for (const bool bbr : {true, false}) {
        ServiceOptions options;
        options.server.bbr = bbr;
        TestServer server(options);
        const Connection connection("127.0.0.1", server.port());
        ASSERT_TRUE(connection.connected());
        EXPECT_EQ(ServedCongestion(server.port(), connection.localPort()),
                  bbr && bbrUsable ? "bbr" : systemDefault)
            << (bbr ? "asked for BBR" : "--no-bbr");
    }
}

namespace {

// Connections that send nothing, from 127.0.0.2 on, each address under the per-address limit.
std::vector<std::unique_ptr<Connection>> IdleConnections(int port, int count, int perAddress) {
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < count; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i / perAddress);
        idle.push_back(std::make_unique<Connection>(source.c_str(), port));
    }
    return idle;
}

ServiceOptions CrowdedOptions(std::chrono::milliseconds headerDeadline) {
    ServiceOptions options;
    options.server.threads = 2;
    options.server.maxConnections = 40;
    options.server.maxPerAddress = 16;
    options.server.headerDeadline = headerDeadline;
    return options;
}

} // namespace

// Idle connections up to the limit would lock everyone else out until the deadline; a new one
// cuts the one that waited longest for a header instead.
TEST(Transport, ANewConnectionIsServedWhenIdleOnesFillTheLimit) {
    TestServer server(CrowdedOptions(std::chrono::minutes(1)));
    const auto idle = IdleConnections(server.port(), 39, 13);
    for (const auto& connection : idle)
        ASSERT_TRUE(connection->connected());
    TestClient client("127.0.0.1", server.port(), std::chrono::seconds(2), std::chrono::seconds(2));
    for (int request = 0; request < 10; ++request) {
        const auto page = client.get("/upload_page.php");
        ASSERT_TRUE(page) << "request " << request << ": " << client.failure();
        EXPECT_EQ(page->status, 200);
    }
    EXPECT_TRUE(idle.front()->cutWithin(std::chrono::seconds(1)));
    EXPECT_FALSE(idle.back()->cutWithin(std::chrono::milliseconds(0)));
}

// With most places taken, a connection that sends nothing is cut well before the deadline (once
// enough are cut, the rest get the whole deadline again).
TEST(Transport, IdleConnectionsAreCutSoonerAsTheLimitNears) {
    TestServer server(CrowdedOptions(std::chrono::seconds(20)));
    const auto idle = IdleConnections(server.port(), 36, 12);
    for (const auto& connection : idle)
        ASSERT_TRUE(connection->connected());
    EXPECT_TRUE(idle.front()->cutWithin(std::chrono::seconds(10)));
}
