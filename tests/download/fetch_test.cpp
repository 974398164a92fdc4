/*
 * Pins down what a fetch shows and what it leaves on disk: the exact run of captions, the gauge's
 * values, the target's bytes and the folder's entries. A test sets up the server's answer first,
 * then fetches into the temporary folder and compares; an empty optional from FetchUrlToFile means
 * success. Answers that need an exact head, a pause or a chosen status come from a scripted or
 * handler-driven peer instead of the shared server. Listing the folder shows that no part file
 * stays behind, after success or failure.
 */
#include "caption_recorder.h"
#include "error.h"
#include "fetch_fixture.h"
#include "fetch_url_to_file.h"
#include "http_test_server.h"
#include "part_names.h"
#include "scripted_server.h"
#include "tgauge.h"
#include "tlabel.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using namespace orvanta;

namespace {

using orvanta::service::Misbehaviour;
using orvanta::service::Route;

// Adds the controls a fetch reports to. The recorder is built from the label, so it must stay
// declared after it; the English locale comes first because the expected captions group digits
// with commas.
class Fetch : public FetchTest {
protected:
    std::string target(const QString& name = "file.bin") const { return path(name).toStdString(); }

    EnglishLocale english;
    TLabel label{"State"};
    TGauge gauge;
    CaptionRecorder recorder{label};
};

// Counts are padded to four digits, so 300 reads "0,300", while the "0 of 0 bytes" shown before
// any count is not. One read of 300 bytes gives the count twice; the empty body further down gives
// it once.
TEST_F(Fetch, CaptionsGaugeAndFileForA300ByteBody) {
    const std::string body = PatternBytes(300);
    EXPECT_FALSE(FetchUrlToFile(store(body), target(), &label, &gauge).has_value());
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
    EXPECT_FALSE(FetchUrlToFile(store(body), target(), &label, &gauge).has_value());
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
    EXPECT_FALSE(FetchUrlToFile(store(body), target(), &label, &gauge).has_value());
    // Must stop the test when it fails, since the lines below index into the list.
    ASSERT_GE(recorder.captions.size(), 5);
    // Index 2 is the first count, after "Connecting..." and "0 of 0 bytes". Only this caption and
    // the last two are fixed here; the ones between are left open.
    EXPECT_EQ(recorder.captions[2], "1,025 of 6,000 bytes");
    EXPECT_EQ(recorder.captions.mid(recorder.captions.size() - 2),
              QStringList({"6,000 of 6,000 bytes", ""}));
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), body);
}

TEST_F(Fetch, ReplacesAnExistingFileByteForByteWithoutLabelOrGauge) {
    // Longer than the 15 new bytes, so writing over it without cutting it would leave a tail that
    // the comparison finds.
    WriteBytes(folder.filePath("file.bin"), "an older and longer file than the new one");
    // The length is given because a string built from the literal alone would end at the first
    // zero byte: 4 + 1 + 5 + 1 + 4 = 15.
    const std::string body("zero\0bytes\0kept", 15);
    EXPECT_FALSE(FetchUrlToFile(store(body), target(), nullptr, nullptr).has_value());
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), body);
    EXPECT_EQ(Entries(folder.path()), QStringList{"file.bin"});
}

// Links at the target's name and at its part file's name lead outside the folder: none is
// followed, and what they lead to stays as it was.
TEST_F(Fetch, ALinkOfTheTargetsOrThePartsNameIsReplacedNotFollowed) {
    QTemporaryDir outside;
    const QString elsewhere = outside.filePath("elsewhere.txt");
    const QString linkedPart = outside.filePath("linked-part.txt");
    const QString hardPart = outside.filePath("hard-part.txt");
    for (const QString& file : {elsewhere, linkedPart, hardPart})
        WriteBytes(file, "outside the download folder");
    // QFile::link makes symbolic links here, so the first fetch meets one at the target's name and
    // one at the part's name.
    ASSERT_TRUE(QFile::link(elsewhere, folder.filePath("file.bin")));
    ASSERT_TRUE(QFile::link(linkedPart, folder.filePath(PartNameOf("file.bin"))));

    EXPECT_FALSE(FetchUrlToFile(store("new bytes"), target(), &label, &gauge).has_value());
    // A hard link is no symbolic link and shares its bytes with the file outside, so opening and
    // truncating it would change that file. link() fails on a name already taken, so the 0 also
    // proves that the first fetch left no part file.
    ASSERT_EQ(link(QFile::encodeName(hardPart),
                   QFile::encodeName(folder.filePath(PartNameOf("file.bin")))),
              0);
    EXPECT_FALSE(FetchUrlToFile(store("newer bytes"), target(), &label, &gauge).has_value());
    for (const QString& file : {elsewhere, linkedPart, hardPart})
        EXPECT_EQ(ReadBytes(file), "outside the download folder") << file.toStdString();
    // The name now holds a file of its own: the link itself was replaced, not written through.
    EXPECT_FALSE(QFileInfo(folder.filePath("file.bin")).isSymLink());
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), "newer bytes");
    EXPECT_EQ(Entries(folder.path()), QStringList{"file.bin"});
}

// The head comes and the body later: meanwhile the label says the answer has come and the gauge,
// full from the last file, is back at 0, on screen as well as in the controls' values.
TEST_F(Fetch, WhileTheBodyIsAwaitedTheLabelAndTheGaugeShowTheAnswer) {
    using namespace std::chrono_literals;
    // Fills the gauge first; without this, the 0 read later could simply be its starting value.
    EXPECT_FALSE(FetchUrlToFile(store(PatternBytes(300)), target(), &label, &gauge).has_value());
    ASSERT_EQ(gauge.PercentDone(), 100);
    // The head goes out at once and the five body bytes 900 ms later, so the timer at 450 ms fires
    // between the two, from inside the fetch's own wait.
    ScriptedServer slow(std::vector<ScriptStep>{
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", {}}, {"later", 900ms}});
    QString caption;
    QString shown;
    // No percentage is -1, so the check below also fails if the timer never fired.
    int percent = -1;
    QTimer::singleShot(450ms, [&] {
        caption = label.Caption();
        shown = label.text();
        percent = gauge.PercentDone();
    });
    EXPECT_FALSE(FetchUrlToFile(slow.url("/f"), target(), &label, &gauge).has_value());
    EXPECT_EQ(caption, "0 of 0 bytes");
    EXPECT_EQ(shown, "0 of 0 bytes");
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), "later");
}

// A length of 0 counts as known: the total reads 0,000, not the 1,025 shown when no length is
// given. Success with no bytes still replaces the older file.
TEST_F(Fetch, AnEmptyBodyMakesAnEmptyFile) {
    WriteBytes(folder.filePath("file.bin"), "an older file");
    EXPECT_FALSE(FetchUrlToFile(store(""), target(), &label, &gauge).has_value());
    EXPECT_EQ(recorder.captions,
              QStringList({"Connecting...", "0 of 0 bytes", "0,000 of 0,000 bytes", ""}));
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), "");
    EXPECT_EQ(Entries(folder.path()), QStringList{"file.bin"});
}

// An answer with an error status shows its counts and sets the gauge like any other, after a
// good file left the gauge full, and writes nothing; a 204 is a success with no body.
TEST_F(Fetch, EveryStatusClassShowsItsCountsAndGaugeAndOnlySuccessWrites) {
    HttpTestServer peer([](const ServedRequest& request) {
        // The path picks the status: "/404" without its slash becomes 404. The page is 17 bytes
        // long, which is where the 17 in the captions and the gauge comes from.
        return ServedAnswer{std::stoi(request.path.substr(1)), {}, "<p>error page</p>"};
    });
    struct Case {
        int status;
        QStringList captions;
        int64_t gaugeMax;
        int64_t gaugeProgress;
        std::string file;
    };
    // A 204 carries neither body nor length, so its total falls back to 1025, its count appears
    // once and the gauge stays at 0. Its expected file is empty because a success replaces "kept".
    const std::vector<Case> cases = {
        {404,
         {"Connecting...", "0 of 0 bytes", "0,017 of 0,017 bytes", "0,017 of 0,017 bytes", ""},
         17,
         17,
         "kept"},
        {500,
         {"Connecting...", "0 of 0 bytes", "0,017 of 0,017 bytes", "0,017 of 0,017 bytes", ""},
         17,
         17,
         "kept"},
        {204, {"Connecting...", "0 of 0 bytes", "0,000 of 1,025 bytes", ""}, 1025, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Each round starts from a full gauge. The order matters: this fetch replaces the target,
        // so "kept" is written after it, and the captions are cleared last so that only the fetch
        // under test is recorded.
        EXPECT_FALSE(
            FetchUrlToFile(store(PatternBytes(300)), target(), &label, &gauge).has_value());
        ASSERT_EQ(gauge.Progress(), 300);
        WriteBytes(folder.filePath("file.bin"), "kept");
        recorder.captions.clear();

        const std::string path = QString("/%1").arg(c.status).toStdString();
        const std::optional<DownloadFailure> failure =
            FetchUrlToFile(peer.url(path), target(), &label, &gauge);
        EXPECT_EQ(!failure, c.status == 204);
        EXPECT_EQ(recorder.captions, c.captions);
        EXPECT_EQ(gauge.MaxValue(), c.gaugeMax);
        EXPECT_EQ(gauge.Progress(), c.gaugeProgress);
        EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), c.file);
        EXPECT_EQ(Entries(folder.path()), QStringList{"file.bin"});
    }
}

// A length with digits and then more is unreadable: a gauge refuses it before any read.
TEST_F(Fetch, AnUnreadableLengthStopsAGaugeBeforeAnyRead) {
    WriteBytes(folder.filePath("file.bin"), "kept");
    server.misbehave(Route::Download, Misbehaviour{.contentLength = "12a"});
    try {
        FetchUrlToFile(store(PatternBytes(300)), target(), &label, &gauge);
        // Reached only if the fetch returns instead of throwing.
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Value must be between 1 and 2147483647");
    }
    // There is no closing "" here: the error leaves the fetch before the label is cleared, unlike
    // failures that are returned.
    EXPECT_EQ(recorder.captions, QStringList({"Connecting...", "0 of 0 bytes"}));
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), "kept");
    EXPECT_EQ(Entries(folder.path()), QStringList{"file.bin"});
}

// Without a gauge the caption shows the total as unsigned; the answer has no knowable end, so
// nothing of it is read or written.
TEST_F(Fetch, AnUnreadableLengthWithALabelAloneShowsTheUnsignedTotalAndWritesNothing) {
    WriteBytes(folder.filePath("file.bin"), "kept");
    server.misbehave(Route::Download, Misbehaviour{.contentLength = "12a"});
    const std::optional<DownloadFailure> failure =
        FetchUrlToFile(store(PatternBytes(300)), target(), &label, nullptr);
    // ASSERT, not EXPECT, because the next line reads through the optional, which must not be
    // empty.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->reason, "the server's answer gives a length that cannot be read");
    // 4,294,967,295 is 2^32 - 1, which is -1 seen as an unsigned 32-bit number. The count of 0,000
    // shows that none of the 300 bytes was taken.
    EXPECT_EQ(recorder.captions,
              QStringList({"Connecting...", "0 of 0 bytes", "0,000 of 4,294,967,295 bytes", ""}));
    EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), "kept");
    EXPECT_EQ(Entries(folder.path()), QStringList{"file.bin"});
}

// A length that is no number at all, or negative, makes the answer invalid HTTP: nothing is
// written and no gauge is touched.
TEST_F(Fetch, ALengthThatIsNoNumberIsNoValidAnswer) {
    for (const char* length : {"abc", "-5"}) {
        SCOPED_TRACE(length);
        WriteBytes(folder.filePath("file.bin"), "kept");
        server.misbehave(Route::Download, Misbehaviour{.contentLength = length});
        // The recorder lives across both rounds, so the first round's captions must go.
        recorder.captions.clear();
        const std::optional<DownloadFailure> failure =
            FetchUrlToFile(store(PatternBytes(300)), target(), &label, &gauge);
        EXPECT_TRUE(failure.has_value());
        // value_or keeps this line valid when the check above fails, since EXPECT lets the test
        // run on to the second length.
        EXPECT_EQ(failure.value_or(DownloadFailure{}).reason,
                  "the server's answer is not valid HTTP");
        // "0 of 0 bytes" is missing because the answer's head was never accepted.
        EXPECT_EQ(recorder.captions, QStringList({"Connecting...", ""}));
        EXPECT_EQ(ReadBytes(folder.filePath("file.bin")), "kept");
    }
}

TEST_F(Fetch, LengthsPast32BitsReachTheGaugeWhole) {
    // The announced length is shown in full; the body falls short of it, so nothing is written.
    server.misbehave(Route::Download, Misbehaviour{.contentLength = "5368709120"});
    EXPECT_TRUE(FetchUrlToFile(store(PatternBytes(300)), target(), &label, &gauge).has_value());
    // 5368709120 is 5 * 2^30. Cut to 32 bits it would be 1073741824, so a narrowing anywhere on
    // the way to the gauge or caption would show.
    EXPECT_EQ(gauge.MaxValue(), 5368709120);
    // value() gives an empty string when the list is too short, so a missing caption fails the
    // check without an out-of-range access.
    EXPECT_EQ(recorder.captions.value(2), "0,300 of 5,368,709,120 bytes");
    EXPECT_TRUE(Entries(folder.path()).isEmpty());
}

} // namespace
