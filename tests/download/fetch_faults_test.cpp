// The core fetch against peers that fail or misbehave: every fault leaves an existing target as
// it was and no part file, and says what happened.
#include "error.h"
#include "fetch_fixture.h"
#include "fetch_to_file.h"
#include "loopback_ports.h"
#include "scripted_server.h"

#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace orvanta;

namespace {

using namespace std::chrono_literals;
using orvanta::service::Misbehaviour;
using orvanta::service::Route;

constexpr auto kOldContent = "the file as it was before";

// Keeps the silent and unanswered cases quick. The expected reasons quote these values, "300
// milliseconds" and "1 second", so a change here needs the same change in the table of faults.
TransferSettings Short() {
    TransferSettings settings;
    settings.connectTimeout = 300ms;
    settings.idleTimeout = 1s;
    return settings;
}

// Each header line has at least 12 bytes, so 200000 of them exceed 2.4 million bytes, far beyond
// the limit of 300 KiB. The answer is otherwise valid and ends in a two-byte body, which leaves
// the size of the header as the sole reason to refuse it.
std::string HeaderFlood() {
    std::string flood = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 200000; ++i)
        flood += "X-Flood: " + std::to_string(i) + "\r\n";
    return flood + "Content-Length: 2\r\n\r\nhi";
}

// Gives each test a target called keep.bin and a stored file of 5000 bytes to put there. The body
// is declared before the link because members are initialised in that order and the link is made
// from the body.
class FetchFaults : public FetchTest {
protected:
    QString targetPath() const { return path("keep.bin"); }

    TransferClient client{Short()};
    RecordedProgress recorded;
    const std::string body = PatternBytes(5000);
    const std::string link = store(body, "keep.bin");
};

// Faults of the peer come back as a DownloadFailure with a reason and are not thrown. After each
// one the folder must hold the old target and nothing else, which also rules out a forgotten part
// file.
TEST_F(FetchFaults, NoFaultReplacesTheTargetOrLeavesAPartFileAndEachSaysWhatHappened) {
    const std::string origin = "http://" + server.host();
    const UnansweredPort unanswered;
    const RefusingPort refusing;
    // The first chunk is valid, hexadecimal 10 for 16 bytes, and the next size "zz" is not a
    // number. The fault thus shows up after data has already been received.
    ScriptedServer badChunk("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "10\r\n0123456789abcdef\r\nzz\r\nmore\r\n0\r\n\r\n");
    ScriptedServer flood(HeaderFlood());
    // One byte every 200 ms is 5 bytes a second and 10 seconds for all 50. The peer is never
    // silent for the full second of the idle time-out, so only the rule on minimum speed can end
    // this fetch.
    ScriptedServer drip(ScriptedServer::Drip("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n",
                                             std::string(50, 'd'), 200ms),
                        ScriptedServer::Ending::Hold);
    // This file is not created. The expected reason speaks of the address, so the redirect has to
    // be refused for its scheme, before anyone looks for the file.
    const QString secret = folder.filePath("secret.txt");
    ScriptedServer toFile("HTTP/1.1 302 Found\r\nLocation: file://" + secret.toStdString() +
                          "\r\nContent-Length: 0\r\n\r\n");
    ScriptedServer toFtp("HTTP/1.1 301 Moved Permanently\r\nLocation: ftp://127.0.0.1/keep.bin"
                         "\r\nContent-Length: 0\r\n\r\n");
    // Lengths libcurl reads by their leading digits or past their end: the body it would keep
    // is a prefix of the file, or the whole file under a length that frames nothing.
    auto withLengths = [&](const std::string& lengths) {
        // The connection closes after the body, so the 5000 bytes would also have a clear end if
        // the unreadable length were simply ignored. The fetch must refuse the answer all the
        // same.
        return "HTTP/1.1 200 OK\r\n" + lengths + "Connection: close\r\n\r\n" + body;
    };
    ScriptedServer digitsThenText(withLengths("Content-Length: 12abc\r\n"));
    ScriptedServer hexadecimal(withLengths("Content-Length: 0x10\r\n"));
    ScriptedServer plusSign(withLengths("Content-Length: +12\r\n"));
    // This is 2 to the power of 64, one more than an unsigned 64-bit number can hold.
    ScriptedServer past64Bits(withLengths("Content-Length: 18446744073709551616\r\n"));
    // Two lengths that disagree count as unreadable even though the second is the true one.
    ScriptedServer twoLengths(withLengths("Content-Length: 12\r\nContent-Length: 5000\r\n"));
    struct Case {
        const char* name;
        std::string url;
        // Concerns the shared test server. Rows that use a port or a scripted peer of their own
        // leave it empty.
        Misbehaviour misbehaviour;
        const char* reason;
    };
    const char* notWeb = "its link is not an http or https address";
    const char* silent = "no data arrived for 1 second";
    const char* unreadable = "the server's answer gives a length that cannot be read";
    const char* cut = "the server closed the connection before the file was complete";
    // Where a row states a wrong length, the body still has 5000 bytes: with 6000 announced, the
    // fetch waits for 1000 more and sees the connection close instead. A status of 300 without a
    // new address counts as a failure like 404 or 500.
    const std::vector<Case> cases = {
        {"another scheme", "ftp://" + server.host() + "/x", {}, notWeb},
        {"a local file", "file://" + targetPath().toStdString(), {}, notWeb},
        {"no link at all", "garbage line", {}, notWeb},
        {"a blank link", "", {}, notWeb},
        {"a closed port",
         "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x",
         {},
         "the server refused the connection"},
        {"a connection never answered",
         "http://127.0.0.1:" + std::to_string(unanswered.port()) + "/x",
         {},
         "no connection within 300 milliseconds"},
        {"404", origin + "/nosuchid/download/keep.bin", {}, "the service answered 404 Not Found"},
        {"500", link, {.status = 500}, "the service answered 500 Internal Server Error"},
        {"a redirect with nowhere to go",
         link,
         {.status = 300},
         "the service answered 300 Multiple Choices"},
        {"503 with a body",
         link,
         {.status = 503, .omitContentLength = true},
         "the service answered 503 Service Unavailable"},
        {"cut off mid-body", link, {.cutAfterBytes = 2000}, cut},
        {"Content-Length larger than the body", link, {.contentLength = "6000"}, cut},
        {"Content-Length of 5 GiB on a short body", link, {.contentLength = "5368709120"}, cut},
        {"stops sending mid-body", link, {.cutAfterBytes = 2000, .stall = true}, silent},
        {"sends headers and then nothing", link, {.stall = true}, silent},
        {"never answers", link, {.delay = 10s}, silent},
        {"a bad chunk size",
         badChunk.url("/keep.bin"),
         {},
         "the server's answer is not valid HTTP"},
        {"200,000 header lines",
         flood.url("/keep.bin"),
         {},
         "the server's answer has a header larger than 300 KiB"},
        {"a byte at a time",
         drip.url("/keep.bin"),
         {},
         "the data arrived slower than 1,024 bytes a second for 1 second"},
        {"Content-Length 12abc", digitsThenText.url("/keep.bin"), {}, unreadable},
        {"Content-Length 0x10", hexadecimal.url("/keep.bin"), {}, unreadable},
        {"Content-Length +12", plusSign.url("/keep.bin"), {}, unreadable},
        {"Content-Length past 64 bits", past64Bits.url("/keep.bin"), {}, unreadable},
        {"two different Content-Lengths", twoLengths.url("/keep.bin"), {}, unreadable},
        {"a redirect to a local file",
         toFile.url("/keep.bin"),
         {},
         "it redirects to an address that is not http or https"},
        {"a redirect to ftp",
         toFtp.url("/keep.bin"),
         {},
         "it redirects to an address that is not http or https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes back the fault of the row before; the next line then sets this row's own, which
        // may be none.
        server.behave();
        server.misbehave(Route::Download, c.misbehaviour);
        WriteBytes(targetPath(), kOldContent);
        recorded.events.clear();

        const std::optional<DownloadFailure> failure =
            FetchToFile(client, c.url, targetPath(), recorded.progress());
        EXPECT_TRUE(failure.has_value());
        // If no failure came back, value_or supplies an empty reason, so the row is reported as
        // wrong and the loop goes on to the next one.
        EXPECT_EQ(failure.value_or(DownloadFailure{}).reason, c.reason);
        EXPECT_TRUE(ReadBytes(targetPath()) == kOldContent);
        EXPECT_EQ(Entries(folder.path()), QStringList{"keep.bin"});
        // Even a link that is refused without a connection reports "connecting" and "ended", so a
        // display driven by these events is always brought back to rest.
        EXPECT_EQ(recorded.events.value(0), "connecting");
        EXPECT_EQ(recorded.events.back(), "ended");
    }
}

// A fault of the local file system is thrown as an Error, unlike a fault of the peer, which is
// returned. In the window the first ends the run and the second becomes a line in the closing
// message.
TEST_F(FetchFaults, ATargetThatCannotBeCreatedEndsWithTheErrorAndTheReason) {
    ASSERT_TRUE(QDir(folder.path()).mkdir("taken"));
    struct Case {
        const char* name;
        QString target;
        QString message;
    };
    const QString shown = QDir::toNativeSeparators(folder.path());
    // The zero byte must neither cut the path short at "a" nor get lost in the message, where it
    // shows as U+FFFD. The folder itself is given with a separator at its end, the form that a
    // name without a usable part leads to.
    const std::vector<Case> cases = {
        {"the name of a folder", folder.filePath("taken"),
         "Cannot create file \"" + shown + "/taken\". Is a directory"},
        {"the folder itself", folder.path() + "/",
         "Cannot create file \"" + shown + "/\". Is a directory"},
        {"a folder that does not exist", folder.filePath("missing/keep.bin"),
         "Cannot create file \"" + shown + "/missing/keep.bin\". No such file or directory"},
        {"a zero byte in the name", folder.filePath(QString("a") + QChar(0) + "b"),
         "Cannot create file \"" + shown + "/a\uFFFDb\". Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded.events.clear();
        try {
            FetchToFile(client, link, c.target, recorded.progress());
            // Reached only if the call returns normally, which would mean the fault went
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), c.message);
        }
        // The end is reported even when the fetch leaves through an exception.
        EXPECT_EQ(recorded.events.back(), "ended");
        EXPECT_EQ(Entries(folder.path()), QStringList{"taken"});
    }
}

// A disk that fills up, made by a file size limit on this process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        // Going over the limit raises SIGXFSZ, which by default kills the process. Once it is
        // ignored, the write fails with an error code that the fetch can report, so this has to
        // happen before the limit is lowered.
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the
        // limit again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the old signal handling returns, so at no moment can the low
    // limit kill the process.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = nullptr;
};

// HTTP frames the answer by its length: the bytes past it cannot be told from a next answer's.
// The first 4000 bytes are not the file the answer's digest describes, so they are not placed.
TEST_F(FetchFaults, AContentLengthShorterThanTheBodyFramesTheAnswerAndItsDigestRefusesIt) {
    WriteBytes(targetPath(), kOldContent);
    // The body has 5000 bytes. Unlike a length that is too large, this one makes the transfer look
    // complete, so the digest alone reveals that 1000 bytes are missing.
    server.misbehave(Route::Download, Misbehaviour{.contentLength = "4000"});
    const std::optional<DownloadFailure> failure = FetchToFile(client, link, targetPath(), {});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->reason, "the bytes do not match the service's digest");
    EXPECT_TRUE(ReadBytes(targetPath()) == kOldContent);
    EXPECT_EQ(Entries(folder.path()), QStringList{"keep.bin"});
}

TEST_F(FetchFaults, AFullDiskNamesThePathAndLeavesTheTarget) {
    // Four times the limit set below, so the write is certain to fail partway. The file is stored
    // and the old target written first, because the limit holds for every file this process
    // writes.
    const std::string big = PatternBytes(4 * 1024 * 1024);
    const std::string bigLink = "http://" + server.host() + server.storeBytes("big.bin", big);
    WriteBytes(targetPath(), kOldContent);
    {
        // The inner block ends the limit before the checks that follow it.
        const FileSizeLimit limit(1024 * 1024);
        try {
            FetchToFile(client, bigLink, targetPath(), {});
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            // The message names the target the caller asked for, not the part file that was being
            // written.
            EXPECT_EQ(QString::fromUtf8(error.what()), "Cannot write file \"" +
                                                           QDir::toNativeSeparators(targetPath()) +
                                                           "\". File too large");
        }
    }
    EXPECT_TRUE(ReadBytes(targetPath()) == kOldContent);
    // The part file is removed although the write to it failed halfway.
    EXPECT_EQ(Entries(folder.path()), QStringList{"keep.bin"});
}

} // namespace
