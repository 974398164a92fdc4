// The core fetch on real peers: what it reports and when, the bytes it writes, and the events
// of the program that run while it waits.
#include "event_pump.h"
#include "fetch_fixture.h"
#include "fetch_to_file.h"
#include "http_test_server.h"
#include "scripted_server.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <string>

using namespace orvanta;

namespace {

using namespace std::chrono_literals;
using orvanta::service::Misbehaviour;
using orvanta::service::Route;

// Runs the fetch without the window: a client with default settings, and a recorder that turns
// each progress call into a line of text, so a test can compare the whole sequence.
class CoreFetch : public FetchTest {
protected:
    QString target() const { return path(); }

    TransferClient client;
    RecordedProgress recorded;
};

// Each read line gives the bytes received so far and then the size of that read. The body arrives
// in blocks of at most 1025 bytes: 1025, 1025 and 50 make 2100, and a read of size 0 marks the end
// of the data before "ended".
TEST_F(CoreFetch, ReportsTheTotalEachReadAndTheEnd) {
    const std::string body = PatternBytes(2100);
    const std::optional<DownloadFailure> failure =
        FetchToFile(client, store(body), target(), recorded.progress());
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(recorded.events,
              QStringList({"connecting", "answered 2100", "read 1025 1025", "read 2050 1025",
                           "read 2100 50", "read 2100 0", "ended"}));
    EXPECT_TRUE(ReadBytes(target()) == body);
}

// The body of an error answer is read and reported like any other, so the display moves, but the
// older file keeps its content.
TEST_F(CoreFetch, AnErrorStatusIsCountedAndShownButNeverWritten) {
    WriteBytes(target(), "kept");
    const std::optional<DownloadFailure> failure =
        FetchToFile(client, "http://" + server.host() + "/nosuchid/download/file.bin", target(),
                    recorded.progress());
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->reason, "the service answered 404 Not Found");
    // The shortest sequence is connecting, answered, one read with data, the read of size 0 and
    // ended. The assertion also guards the lookups by position below.
    ASSERT_GE(recorded.events.size(), 5);
    EXPECT_EQ(recorded.events.front(), "connecting");
    EXPECT_TRUE(recorded.events[1].startsWith("answered ")) << recorded.events[1].toStdString();
    EXPECT_TRUE(recorded.events[recorded.events.size() - 2].endsWith(" 0"));
    EXPECT_EQ(recorded.events.back(), "ended");
    EXPECT_EQ(ReadBytes(target()), "kept");
    EXPECT_EQ(Entries(folder.path()), QStringList{"file.bin"});
}

// With no data the closing read of size 0 is the only one. An empty body is still a complete file,
// so it replaces the older content.
TEST_F(CoreFetch, AnEmptyFileDownloadsAsAnEmptyFile) {
    WriteBytes(target(), "an older file");
    const std::optional<DownloadFailure> failure =
        FetchToFile(client, store(""), target(), recorded.progress());
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(recorded.events, QStringList({"connecting", "answered 0", "read 0 0", "ended"}));
    EXPECT_EQ(ReadBytes(target()), "");
    EXPECT_EQ(Entries(folder.path()), QStringList{"file.bin"});
}

// The Content-Length of 60 counts the compressed bytes, while the text written is 3 times 37, or
// 111 bytes. A check of the length must therefore not compare it with the decoded size.
TEST_F(CoreFetch, ACompressedAnswerIsDecodedEvenUnasked) {
    // "decoded text, as the server meant it\n" three times, as gzip.
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\x49\x4d\xce\x4f\x49\x4d"
                           "\x51\x28\x49\xad\x28\xd1\x51\x48\x2c\x56\x28\xc9\x48\x55\x28\x4e\x2d"
                           "\x2a\x4b\x2d\x52\xc8\x4d\x4d\xcc\x2b\x51\xc8\x2c\xe1\x4a\xa1\x9a\x22"
                           "\x00\x7d\x3c\x9a\x09\x6f\x00\x00\x00",
                           60);
    ScriptedServer peer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
                        "Content-Length: 60\r\n\r\n" +
                        gzip);
    // The empty progress object shows that a fetch also works with no callbacks set.
    const std::optional<DownloadFailure> failure =
        FetchToFile(client, peer.url("/notes.txt"), target(), {});
    EXPECT_FALSE(failure.has_value()) << failure->reason.toStdString();
    std::string text;
    for (int i = 0; i < 3; ++i)
        text += "decoded text, as the server meant it\n";
    EXPECT_EQ(ReadBytes(target()), text);
}

TEST_F(CoreFetch, SendsTheAgentNameAndFollowsRedirects) {
    HttpTestServer peer([](const ServedRequest& request) {
        // The redirect carries a body of its own, which must not end up in the file.
        if (request.path == "/moved")
            return ServedAnswer{302, {{"Location", "/file"}}, "a page about the move"};
        return ServedAnswer{200, {}, "the file"};
    });
    TransferSettings settings;
    settings.userAgent = "TestAgent/2.0";
    TransferClient agent(settings);
    EXPECT_FALSE(FetchToFile(agent, peer.url("/moved"), target(), {}).has_value());
    EXPECT_EQ(ReadBytes(target()), "the file");
    // Request 1 is the second one, made after the redirect, so this shows that the agent name is
    // sent again to the new address.
    EXPECT_EQ(peer.requests().at(1).header("User-Agent"), "TestAgent/2.0");
}

// A fetch handles the program's events while it waits, so any handler may run in the middle of it,
// even one that starts another fetch with the same client. The two must not disturb each other's
// progress or files.
TEST_F(CoreFetch, TheProgramsEventsRunWhileThePeerIsSilentAndMayFetchTooInside) {
    const std::string slow = store("slow bytes");
    server.misbehave(Route::Download, Misbehaviour{.delay = 300ms});
    // A click of another handler, while the outer fetch waits: it runs a whole fetch of its own.
    QStringList seenWhenRun;
    bool innerWritten = false;
    // 50 ms falls well inside the server's delay of 300 ms, so the outer fetch is still waiting
    // for its answer. The copied events prove it: they hold just "connecting".
    QTimer::singleShot(50ms, [&] {
        seenWhenRun = recorded.events;
        // Lifts the delay so that the inner fetch is answered at once and can finish inside the
        // handler.
        server.behave();
        innerWritten = !FetchToFile(client, slow, folder.filePath("inner.bin"), {});
    });
    EXPECT_FALSE(
        FetchToFile(client, slow, folder.filePath("outer.bin"), recorded.progress()).has_value());
    EXPECT_EQ(seenWhenRun, QStringList{"connecting"});
    EXPECT_TRUE(innerWritten);
    EXPECT_EQ(ReadBytes(folder.filePath("inner.bin")), "slow bytes");
    EXPECT_EQ(ReadBytes(folder.filePath("outer.bin")), "slow bytes");
}

TEST_F(CoreFetch, AReaderHeldUpByAnotherHandlerIsNoIdlePeer) {
    // The box opens after the first MiB, which leaves most of the 64 MiB still to come once
    // reading goes on.
    const std::string body = PatternBytes(64 * 1024 * 1024);
    const std::string url = store(body);
    TransferSettings settings;
    // Shorter than the 2.5 seconds the box stays open. The time-out has to measure the silence of
    // the peer, not the time since the program last read, or this fetch would fail.
    settings.idleTimeout = 1s;
    TransferClient impatient(settings);
    // Once bytes flow, a box opens in another handler for longer than the idle time-out: events
    // run, the fetch does not read.
    bool held = false;
    FetchProgress progress;
    progress.read = [&](uint64_t received, size_t) {
        if (held || received < 1024 * 1024)
            return;
        // Set before the box opens, so that it opens once; without the flag each later read would
        // wait another 2.5 seconds.
        held = true;
        QEventLoop box;
        QTimer::singleShot(2500ms, &box, &QEventLoop::quit);
        box.exec();
    };
    EXPECT_FALSE(FetchToFile(impatient, url, target(), progress).has_value());
    EXPECT_TRUE(held);
    EXPECT_TRUE(ReadBytes(target()) == body);
}

} // namespace
