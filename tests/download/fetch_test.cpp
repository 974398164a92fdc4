#include "download_fixture.h"
#include "error.h"
#include "fetch_url_to_file.h"
#include "test_server.h"
#include "tgauge.h"
#include "tlabel.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

namespace {

using orvanta::service::Misbehaviour;
using orvanta::service::Route;
using orvanta::service::TestServer;

class Fetch : public ::testing::Test {
protected:
    std::string store(const std::string& bytes) {
        return "http://" + server.host() + server.storeBytes("file.bin", bytes);
    }
    std::string target(const QString& name = "file.bin") const {
        return folder.filePath(name).toStdString();
    }

    EnglishLocale english;
    TestServer server;
    QTemporaryDir folder;
    TLabel label{"State"};
    TGauge gauge;
    CaptionRecorder recorder{label};
};

TEST_F(Fetch, CaptionsGaugeAndFileForA300ByteBody) {
    const std::string body = PatternBytes(300);
    EXPECT_TRUE(FetchUrlToFile(store(body), target(), &label, &gauge));
    EXPECT_EQ(recorder.captions, QStringList({"Connecting...", "0 of 0 bytes",
                                              "0,300 of 0,300 bytes", "0,300 of 0,300 bytes", ""}));
    EXPECT_EQ(gauge.MaxValue(), 300);
    EXPECT_EQ(gauge.PercentDone(), 100);
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), body);
    EXPECT_EQ(Entries(folder.path()), QStringList{"file.bin"});
}

TEST_F(Fetch, WithoutAContentLengthTheTotalIs1025) {
    server.misbehave(Route::Download, Misbehaviour{.omitContentLength = true});
    const std::string body = PatternBytes(300);
    EXPECT_TRUE(FetchUrlToFile(store(body), target(), &label, &gauge));
    EXPECT_EQ(recorder.captions, QStringList({"Connecting...", "0 of 0 bytes",
                                              "0,300 of 1,025 bytes", "0,300 of 1,025 bytes", ""}));
    EXPECT_EQ(gauge.MaxValue(), 1025);
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), body);
}

TEST_F(Fetch, ReadsOfAtMost1025BytesEachCountedInTheCaption) {
    // Dripped in pieces of 3000 so that every piece is read as 1025, 1025 and 950.
    server.misbehave(Route::Download, Misbehaviour{.dripBytes = 3000,
                                                   .dripInterval = std::chrono::milliseconds(20)});
    const std::string body = PatternBytes(6000);
    EXPECT_TRUE(FetchUrlToFile(store(body), target(), &label, &gauge));
    ASSERT_GE(recorder.captions.size(), 5);
    EXPECT_EQ(recorder.captions[2], "1,025 of 6,000 bytes");
    EXPECT_EQ(recorder.captions.mid(recorder.captions.size() - 2),
              QStringList({"6,000 of 6,000 bytes", ""}));
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), body);
}

TEST_F(Fetch, ReplacesAnExistingFileByteForByteWithoutLabelOrGauge) {
    WriteBytes(folder.filePath("file.bin"), "an older and longer file than the new one");
    const std::string body("zero\0bytes\0kept", 15);
    EXPECT_TRUE(FetchUrlToFile(store(body), target(), nullptr, nullptr));
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), body);
    EXPECT_EQ(Entries(folder.path()), QStringList{"file.bin"});
}

TEST_F(Fetch, ALinkOfTheTargetsNameIsReplacedNotFollowed) {
    QTemporaryDir outside;
    const QString elsewhere = outside.filePath("elsewhere.txt");
    WriteBytes(elsewhere, "outside the download folder");
    ASSERT_TRUE(QFile::link(elsewhere, folder.filePath("file.bin")));

    EXPECT_TRUE(FetchUrlToFile(store("new bytes"), target(), &label, &gauge));
    EXPECT_EQ(ReadBytes(elsewhere), "outside the download folder");
    EXPECT_FALSE(QFileInfo(folder.filePath("file.bin")).isSymLink());
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), "new bytes");
}

TEST_F(Fetch, AnEmptyBodyCreatesAndChangesNothing) {
    const std::string link = store("");
    EXPECT_FALSE(FetchUrlToFile(link, target(), &label, &gauge));
    ASSERT_EQ(recorder.captions.size(), 4);
    EXPECT_TRUE(recorder.captions[2].startsWith("0,000 of ")) << recorder.captions[2].toStdString();
    EXPECT_EQ(recorder.captions[3], "");
    EXPECT_TRUE(Entries(folder.path()).isEmpty());

    WriteBytes(folder.filePath("file.bin"), "kept");
    EXPECT_FALSE(FetchUrlToFile(link, target(), &label, &gauge));
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), "kept");
    // Nothing is made, so a target that cannot be made is no error either.
    EXPECT_FALSE(FetchUrlToFile(link, target("missing/file.bin"), &label, &gauge));
}

TEST_F(Fetch, AnUnreadableLengthStopsAGaugeBeforeAnyRead) {
    for (const char* length : {"abc", "-5", "12a"}) {
        SCOPED_TRACE(length);
        WriteBytes(folder.filePath("file.bin"), "kept");
        server.misbehave(Route::Download, Misbehaviour{.contentLength = length});
        recorder.captions.clear();
        try {
            FetchUrlToFile(store(PatternBytes(300)), target(), &label, &gauge);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Value must be between 1 and 2147483647");
        }
        EXPECT_EQ(recorder.captions, QStringList({"Connecting...", "0 of 0 bytes"}));
        EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), "kept");
        EXPECT_EQ(Entries(folder.path()), QStringList{"file.bin"});
    }
}

TEST_F(Fetch, AnUnreadableLengthWithALabelAloneShowsTheUnsignedTotal) {
    server.misbehave(Route::Download, Misbehaviour{.contentLength = "abc"});
    const std::string body = PatternBytes(300);
    EXPECT_TRUE(FetchUrlToFile(store(body), target(), &label, nullptr));
    EXPECT_EQ(recorder.captions.value(2), "0,300 of 4,294,967,295 bytes");
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), body);
}

TEST_F(Fetch, LengthsPast32BitsReachTheGaugeWhole) {
    // The announced length is shown in full; the body falls short of it, so nothing is written.
    server.misbehave(Route::Download, Misbehaviour{.contentLength = "5368709120"});
    EXPECT_FALSE(FetchUrlToFile(store(PatternBytes(300)), target(), &label, &gauge));
    EXPECT_EQ(gauge.MaxValue(), 5368709120);
    EXPECT_EQ(recorder.captions.value(2), "0,300 of 5,368,709,120 bytes");
    EXPECT_TRUE(Entries(folder.path()).isEmpty());
}

} // namespace
