/*
 * Drives FetchUrlToFile over real loopback HTTP and checks the headers a peer receives, which
 * redirects are followed and how a fetch gets on while Qt events run inside it. The redirect tests
 * write their answers as handlers on an httplib server that runs on its own thread. The event
 * tests use the shared test server and hook into the running fetch through a timer or the label's
 * caption signal, so they work only because the fetch keeps the event loop turning while it waits.
 */
#include "download_fixture.h"
#include "fetch_url_to_file.h"
#include "test_server.h"
#include "tlabel.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orvanta::service::Misbehaviour;
using orvanta::service::Route;
using orvanta::service::TestServer;

// A server whose answers each test writes itself.
class ScriptedServer {
public:
    // The port is bound before the thread starts, so port_ is final and url() usable as soon as
    // the constructor returns.
    ScriptedServer() {
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
    }
    // stop() makes listen_after_bind() return, which join() waits for; destroying a thread that is
    // still joinable would end the program.
    ~ScriptedServer() {
        server.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    httplib::Server server;

private:
    int port_ = 0;
    std::thread thread_;
};

TEST(FetchHttp, SendsTheAgentNameAsksForTheBytesAsTheyAreAndFollowsRedirects) {
    ScriptedServer peer;
    std::mutex mutex;
    std::string agent;
    std::string encoding;
    peer.server.Get("/file", [&](const httplib::Request& request, httplib::Response& response) {
        // The handler runs on a server thread while the test reads the strings on its own, so both
        // sides take the lock.
        const std::lock_guard lock(mutex);
        agent = request.get_header_value("User-Agent");
        encoding = request.get_header_value("Accept-Encoding");
        response.set_content("the file", "application/octet-stream");
    });
    peer.server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/file");
        // The redirect has a body of its own, so the file check below also shows that only the
        // last answer's bytes are written.
        response.set_content("a page about the move", "text/html");
    });
    QTemporaryDir folder;
    const QString target = folder.filePath("file.bin");
    FetchOptions options;
    options.agentName = "TestAgent/2.0";

    EXPECT_TRUE(
        FetchUrlToFile(peer.url("/moved"), target.toStdString(), nullptr, nullptr, options));
    EXPECT_EQ(ReadBytes(target), "the file");
    const std::lock_guard lock(mutex);
    EXPECT_EQ(agent, "TestAgent/2.0");
    EXPECT_EQ(encoding, "identity");
}

TEST(FetchHttp, ARedirectToAnotherSchemeIsNotFollowed) {
    ScriptedServer peer;
    QTemporaryDir folder;
    const QString secret = folder.filePath("secret.txt");
    // The file really exists, so a fetch that followed the redirect would have bytes to copy and
    // the folder would gain an entry.
    WriteBytes(secret, "local bytes");
    peer.server.Get("/away", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("file://" + secret.toStdString());
    });
    const QString target = folder.filePath("file.bin");
    EXPECT_FALSE(FetchUrlToFile(peer.url("/away"), target.toStdString(), nullptr, nullptr));
    EXPECT_EQ(Entries(folder.path()), QStringList{"secret.txt"});
}

TEST(FetchHttp, TheWindowsEventsRunWhileThePeerIsSilentAndMayFetchTooInside) {
    TestServer server;
    const std::string slow =
        "http://" + server.host() + server.storeBytes("slow.bin", "slow bytes");
    server.misbehave(Route::Download, Misbehaviour{.delay = 300ms});
    QTemporaryDir folder;
    TLabel label("State");

    // A click of another handler, while the outer fetch waits: it runs a whole fetch of its own.
    QString captionWhenRun;
    bool innerResult = false;
    QTimer::singleShot(50ms, [&] {
        // Read before the inner fetch starts, because that fetch writes its own captions to the
        // same label.
        captionWhenRun = label.Caption();
        server.behave();
        innerResult =
            FetchUrlToFile(slow, folder.filePath("inner.bin").toStdString(), &label, nullptr);
    });
    EXPECT_TRUE(FetchUrlToFile(slow, folder.filePath("outer.bin").toStdString(), &label, nullptr));
    EXPECT_EQ(captionWhenRun, "Connecting...");
    EXPECT_TRUE(innerResult);
    EXPECT_EQ(ReadBytes(folder.filePath("inner.bin")), "slow bytes");
    EXPECT_EQ(ReadBytes(folder.filePath("outer.bin")), "slow bytes");
    EXPECT_EQ(label.Caption(), "");
}

TEST(FetchHttp, AReaderHeldUpByAnotherHandlerIsNoIdlePeer) {
    const EnglishLocale english;
    TestServer server;
    // 64 MiB is the 67,108,864 of the caption matched below; that ending passes over
    // "Connecting..." and "0 of 0 bytes".
    const std::string body = PatternBytes(64 * 1024 * 1024);
    const std::string url = "http://" + server.host() + server.storeBytes("big.bin", body);
    QTemporaryDir folder;
    TLabel label("State");
    FetchOptions options;
    options.idleTimeout = 200ms;

    // Once bytes flow, a box opens in another handler for longer than the idle time-out: events
    // run, the fetch does not read.
    bool held = false;
    QObject context;
    QObject::connect(&label, &TLabel::captionChanged, &context, [&](const QString& caption) {
        if (held || !caption.endsWith(" of 67,108,864 bytes"))
            return;
        // Set before the nested loop runs, so the box opens once however many captions follow.
        held = true;
        QEventLoop box;
        QTimer::singleShot(700ms, &box, &QEventLoop::quit);
        box.exec();
    });
    const QString target = folder.filePath("big.bin");
    EXPECT_TRUE(FetchUrlToFile(url, target.toStdString(), &label, nullptr, options));
    EXPECT_TRUE(held);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both 64 MiB strings on a mismatch.
    EXPECT_TRUE(ReadBytes(target) == body);
}

} // namespace
