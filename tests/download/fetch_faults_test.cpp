#include "download_fixture.h"
#include "error.h"
#include "fetch_url_to_file.h"
#include "loopback_ports.h"
#include "test_server.h"
#include "tgauge.h"
#include "tlabel.h"

#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orvanta::service::Misbehaviour;
using orvanta::service::Route;
using orvanta::service::TestServer;

constexpr auto kOldContent = "the file as it was before";

class FetchFaults : public ::testing::Test {
protected:
    QString targetPath() const { return folder.filePath("keep.bin"); }

    TestServer server;
    QTemporaryDir folder;
    TLabel label{"State"};
    TGauge gauge;
    CaptionRecorder recorder{label};
    const std::string body = PatternBytes(5000);
    const std::string link = "http://" + server.host() + server.storeBytes("keep.bin", body);
};

TEST_F(FetchFaults, NoFaultReplacesTheTargetOrLeavesAPartFile) {
    const std::string origin = "http://" + server.host();
    const UnansweredPort unanswered;
    const RefusingPort refusing;
    struct Case {
        const char* name;
        std::string url;
        Misbehaviour misbehaviour;
    };
    const std::vector<Case> cases = {
        {"another scheme", "ftp://" + server.host() + "/x", {}},
        {"a local file", "file://" + targetPath().toStdString(), {}},
        {"no link at all", "garbage line", {}},
        {"a blank link", "", {}},
        {"a closed port", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x", {}},
        {"a connection never answered",
         "http://127.0.0.1:" + std::to_string(unanswered.port()) + "/x",
         {}},
        {"404", origin + "/nosuchid/download/keep.bin", {}},
        {"500", link, {.status = 500}},
        {"a redirect with nowhere to go", link, {.status = 300}},
        {"503 with a body", link, {.status = 503, .omitContentLength = true}},
        {"cut off mid-body", link, {.cutAfterBytes = 2000}},
        {"Content-Length larger than the body", link, {.contentLength = "6000"}},
        {"Content-Length of 5 GiB on a short body", link, {.contentLength = "5368709120"}},
        {"stops sending mid-body", link, {.cutAfterBytes = 2000, .stall = true}},
        {"sends headers and then nothing", link, {.stall = true}},
        {"never answers", link, {.delay = 10s}},
    };
    FetchOptions options;
    options.connectTimeout = 300ms;
    options.idleTimeout = 300ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.behave();
        server.misbehave(Route::Download, c.misbehaviour);
        WriteBytes(targetPath(), kOldContent);
        recorder.captions.clear();

        EXPECT_FALSE(FetchUrlToFile(c.url, targetPath().toStdString(), &label, &gauge, options));
        EXPECT_TRUE(ReadBytes(targetPath()) == kOldContent);
        EXPECT_EQ(Entries(folder.path()), QStringList{"keep.bin"});
        EXPECT_EQ(recorder.captions.value(0), "Connecting...");
        EXPECT_EQ(label.Caption(), "");
    }
}

TEST_F(FetchFaults, ATargetThatCannotBeCreatedEndsWithTheErrorAndTheReason) {
    ASSERT_TRUE(QDir(folder.path()).mkdir("taken"));
    struct Case {
        const char* name;
        QString target;
        QString message;
    };
    const QString shown = QDir::toNativeSeparators(folder.path());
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
        try {
            FetchUrlToFile(link, c.target.toStdString(), &label, &gauge);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), c.message);
        }
        EXPECT_EQ(label.Caption(), "");
        EXPECT_EQ(Entries(folder.path()), QStringList{"taken"});
    }
}

// A disk that fills up, made by a file size limit on this process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = nullptr;
};

// HTTP frames the answer by its length: the bytes past it cannot be told from a next answer's.
TEST_F(FetchFaults, AContentLengthShorterThanTheBodyFramesTheAnswer) {
    server.misbehave(Route::Download, Misbehaviour{.contentLength = "4000"});
    EXPECT_TRUE(FetchUrlToFile(link, targetPath().toStdString(), &label, &gauge));
    EXPECT_TRUE(ReadBytes(targetPath()) == body.substr(0, 4000));
    EXPECT_EQ(Entries(folder.path()), QStringList{"keep.bin"});
}

TEST_F(FetchFaults, AFullDiskNamesThePathAndLeavesTheTarget) {
    const std::string big = PatternBytes(4 * 1024 * 1024);
    const std::string bigLink = "http://" + server.host() + server.storeBytes("big.bin", big);
    WriteBytes(targetPath(), kOldContent);
    {
        const FileSizeLimit limit(1024 * 1024);
        try {
            FetchUrlToFile(bigLink, targetPath().toStdString(), &label, &gauge);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), "Cannot write file \"" +
                                                           QDir::toNativeSeparators(targetPath()) +
                                                           "\". File too large");
        }
    }
    EXPECT_TRUE(ReadBytes(targetPath()) == kOldContent);
    EXPECT_EQ(Entries(folder.path()), QStringList{"keep.bin"});
}

} // namespace
