// The congestion control a client's connections ask for, read back from the client's own socket:
// the client and the server share this process, so the socket whose peer is the server's port is
// the client's end of the connection.
#include "congestion_control.h"
#include "http_test_server.h"
#include "transfer_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>

namespace orvanta {
namespace {

// The control of this process's socket connected to 127.0.0.1:port, empty when there is none.
std::string ClientSideControl(int port) {
    for (const QString& entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files)) {
        const int descriptor = entry.toInt();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
            continue;
        char name[32] = {};
        socklen_t size = sizeof name - 1;
        if (getsockopt(descriptor, IPPROTO_TCP, TCP_CONGESTION, name, &size) == 0)
            return name;
    }
    return {};
}

std::string SystemControl() {
    QFile file(QStringLiteral("/proc/sys/net/ipv4/tcp_congestion_control"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toStdString() : std::string();
}

// Posts to a server that reads, during the request, the control of the client's socket.
std::string ControlSeenDuringPost(const QByteArray& asked) {
    std::string seen;
    int port = 0;
    HttpTestServer server([&](const ServedRequest&) {
        seen = ClientSideControl(port);
        return ServedAnswer{200, {}, "ok"};
    });
    port = server.port();
    TransferSettings settings;
    settings.congestionControl = asked;
    TransferClient client(settings);
    const auto transfer =
        RunToEnd(client, Post(server.url("/"), RequestBody{{QByteArray(64 * 1024, 'x')}}));
    EXPECT_FALSE(transfer->failure()) << Cause(*transfer);
    EXPECT_EQ(transfer->head().status, 200);
    return seen;
}

// Each allowed one, so that one differs from the system's whichever that is.
TEST(CongestionControl, AnAllowedControlIsTheOneTheSocketGets) {
    QFile list(kAllowedCongestionControls);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QList<QByteArray> allowed = list.readAll().simplified().split(' ');
    if (!allowed.contains("bbr"))
        GTEST_SKIP() << "this kernel does not allow bbr to unprivileged sockets";
    for (const QByteArray& name : allowed)
        EXPECT_EQ(ControlSeenDuringPost(name), name.toStdString());
}

TEST(CongestionControl, OneTheKernelDoesNotAllowLeavesTheSystemsAndTheTransferGoesOn) {
    EXPECT_EQ(ControlSeenDuringPost("no-such-control"), SystemControl());
    EXPECT_EQ(ControlSeenDuringPost(""), SystemControl());
}

TEST(CongestionControl, TheAllowedListIsReadNameByName) {
    const QTemporaryDir folder;
    const struct {
        const char* list;
        const char* name;
        bool allowed;
    } cases[] = {
        {"reno cubic bbr\n", "bbr", true}, {"reno cubic\n", "bbr", false},
        {"reno bbr2\n", "bbr", false},     {"bbr\n", "", false},
        {"  reno   bbr  \n", "bbr", true},
    };
    for (const auto& c : cases) {
        const QString path = folder.filePath(QStringLiteral("allowed"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.list);
        file.close();
        EXPECT_EQ(CongestionControlAllowed(c.name, path), c.allowed) << c.list << " / " << c.name;
    }
    EXPECT_FALSE(CongestionControlAllowed("bbr", folder.filePath(QStringLiteral("missing"))));
}

} // namespace
} // namespace orvanta
