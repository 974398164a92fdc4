// What the command line never places, against small hostile origins: a resumed answer whose range
// lies, a partial answer to a plain request, names that collide with the download's own part
// files, names as long as a file system allows, and parts that are links or held by another run.
#include "download_folder.h"
#include "part_names.h"
#include "range_origin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace orvanta;

constexpr auto kOld = "the old file";
constexpr size_t kSize = 960;
constexpr size_t kHalf = 480;

std::string FileBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

class DownloadSafety : public DownloadFolderTest {
protected:
    // A first run cut at half of a file whose host tells an ETag and no digest: the part and its
    // record stay.
    void cutAtHalf(RangeOrigin& origin, const std::string& hashcode) {
        origin.setFaults({.cutAfterBytes = kHalf, .noDigest = true});
        // --force: the old file at the target is not asked about first; the tests count GETs.
        EXPECT_EQ(download(hashcode, {"--force"}).exitCode, 1);
        ASSERT_EQ(QFileInfo(path(PartNameOf("f.txt"))).size(), qint64(kHalf));
        ASSERT_TRUE(QFileInfo::exists(path(RecordNameOf("f.txt"))));
    }

    // A second run, the origin well again, that must not continue the part: it asks for the
    // whole file and places it. What is at the target's name then.
    struct stat startOverAndPlace(RangeOrigin& origin, const std::string& hashcode) {
        origin.setFaults({});
        const CliResult second = download(hashcode);
        EXPECT_EQ(second.exitCode, 0) << second.err;
        EXPECT_EQ(contents("f.txt"), bytes);
        EXPECT_EQ(origin.asked().back().range, "");
        EXPECT_EQ(entries(), QStringList{"f.txt"});
        struct stat placed {};
        EXPECT_EQ(lstat(QFile::encodeName(path("f.txt")).constData(), &placed), 0);
        return placed;
    }

    const std::string bytes = FileBytes(kSize);
};

// Each lie of the second run's answer is caught before a byte of it is kept: the run asks for
// the whole file instead and places it, or, when that answer lies too, fails naming why and
// leaves the old file.
TEST_F(DownloadSafety, AResumedAnswerIsHeldToThePartAndTheFirstAnswer) {
    using Forged = RangeOrigin::Forged;
    struct Case {
        const char* what;
        Forged forged;
        const char* reason; // nullptr: the whole file is placed
    };
    const Case cases[] = {
        {"a range that ends before the file does", {206, "bytes 480-599/960", 120}, nullptr},
        {"a range of a larger file", {206, "bytes 480-959/5000", 480}, nullptr},
        {"a range of another start", {206, "bytes 400-959/960", 560}, nullptr},
        {"a body far longer than its range", {206, "bytes 480-959/960", 10 << 20}, nullptr},
        {"416 that calls the half the whole", {416, "bytes */480", 0}, nullptr},
        {"416 without a size", {416, "bytes */*", 0}, nullptr},
        {"every answer a part only",
         {206, "bytes 480-599/960", 120, true},
         "f.txt: the service sent only part of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        RangeOrigin origin(bytes);
        const std::string hashcode = PairLines(origin.url("f.txt"), "f.txt");
        write("f.txt", kOld);
        cutAtHalf(origin, hashcode);

        origin.setFaults({.noDigest = true, .forged = c.forged});
        const CliResult second = download(hashcode);
        EXPECT_EQ(second.exitCode, c.reason ? 1 : 0) << second.err;
        EXPECT_EQ(contents("f.txt"), c.reason ? kOld : bytes);
        if (c.reason) {
            EXPECT_NE(second.err.find(c.reason), std::string::npos) << second.err;
        }
        EXPECT_EQ(entries(), QStringList{"f.txt"});
        const std::vector<RangeOrigin::Asked> asked = origin.asked();
        ASSERT_EQ(asked.size(), 3u);
        EXPECT_EQ(asked[1].range, "bytes=480-");
        EXPECT_EQ(asked[2].range, "");
    }
}

TEST_F(DownloadSafety, A206ToAPlainRequestIsTakenOnlyWhenItIsTheWholeFile) {
    struct Case {
        const char* what;
        RangeOrigin::Forged forged;
        bool placed;
    };
    const Case cases[] = {
        {"the first ten bytes", {206, "bytes 0-9/960", 10, true}, false},
        {"the rest of a file", {206, "bytes 10-959/960", 950, true}, false},
        {"a range without a size", {206, "bytes 0-959/*", 960, true}, false},
        {"the whole file", {206, "bytes 0-959/960", 960, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RangeOrigin origin(bytes);
        write("f.txt", kOld);
        origin.setFaults({.forged = c.forged});
        const CliResult result = download(PairLines(origin.url("f.txt"), "f.txt"));
        EXPECT_EQ(result.exitCode, c.placed ? 0 : 1) << result.err;
        EXPECT_EQ(contents("f.txt"), c.placed ? bytes : kOld);
        if (!c.placed) {
            EXPECT_NE(result.err.find("f.txt: the service sent only part of the file"),
                      std::string::npos)
                << result.err;
        }
        EXPECT_EQ(entries(), QStringList{"f.txt"});
    }
}

// A hashcode cannot make one file's part out of another's placed file: a name of the part
// files' form is refused, and the summary counts what is on disk.
TEST_F(DownloadSafety, ANameOfThePartFilesFormIsRefused) {
    RangeOrigin origin(bytes);
    for (const QString& taken : {PartNameOf("x.txt"), RecordNameOf("x.txt")}) {
        SCOPED_TRACE(taken.toStdString());
        const std::string hashcode =
            PairLines(origin.url("a"), taken.toStdString()) + PairLines(origin.url("b"), "x.txt");
        const CliResult result =
            RunCli({"download", "-j", "1", "-d", folder_.path()}, hashcode, {}, true);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(taken.toStdString() +
                                  ": the name is one the download keeps for its part files"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("Placed 1 of 2 files, 1 failed"), std::string::npos)
            << result.err;
        EXPECT_EQ(contents("x.txt"), bytes);
        EXPECT_EQ(entries(), QStringList{"x.txt"});
        QFile::remove(path("x.txt"));
    }
}

TEST_F(DownloadSafety, NamesUpToTheFileSystemsLimitDownload) {
    RangeOrigin origin(bytes);
    for (const size_t length : {242u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".txt";
        const CliResult result = download(PairLines(origin.url("f"), name));
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(contents(QString::fromStdString(name)), bytes);
        EXPECT_EQ(entries(), QStringList{QString::fromStdString(name)});
        QFile::remove(path(QString::fromStdString(name)));
    }
}

// A part that is a link of either kind, with a record that fits it, is not continued: the bytes
// would reach the file it leads to. The run starts over and that file stays as it was.
TEST_F(DownloadSafety, APartThatIsALinkIsNeverWrittenThrough) {
    struct Case {
        const char* what;
        std::function<bool(const QString& outside, const QString& part)> link;
    };
    const Case cases[] = {
        {"a hard link",
         [](const QString& outside, const QString& part) {
             return ::link(QFile::encodeName(outside), QFile::encodeName(part)) == 0;
         }},
        {"a symbolic link",
         [](const QString& outside, const QString& part) { return QFile::link(outside, part); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        RangeOrigin origin(bytes);
        const std::string hashcode = PairLines(origin.url("f.txt"), "f.txt");
        cutAtHalf(origin, hashcode);
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath("outside.txt");
        {
            QFile file(outside);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes.data(), qint64(kHalf));
        }
        ASSERT_TRUE(QFile::remove(path(PartNameOf("f.txt"))));
        ASSERT_TRUE(c.link(outside, path(PartNameOf("f.txt"))));

        const struct stat placed = startOverAndPlace(origin, hashcode);
        EXPECT_TRUE(S_ISREG(placed.st_mode));
        EXPECT_EQ(placed.st_nlink, 1u);
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().toStdString() == bytes.substr(0, kHalf));
    }
}

// A part of the right size and record that another user owns (someone else's file put there) is
// not continued either: the run starts over with a file of its own. Giving a file away takes root.
TEST_F(DownloadSafety, APartAnotherUserOwnsIsNotContinued) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    constexpr uid_t kNobody = 65534;
    RangeOrigin origin(bytes);
    const std::string hashcode = PairLines(origin.url("f.txt"), "f.txt");
    cutAtHalf(origin, hashcode);
    ASSERT_EQ(chown(QFile::encodeName(path(PartNameOf("f.txt"))).constData(), kNobody, kNobody), 0);

    EXPECT_EQ(startOverAndPlace(origin, hashcode).st_uid, geteuid());
}

// Another run writing the same part holds it locked: this one leaves it alone and says so.
TEST_F(DownloadSafety, APartAnotherRunHoldsIsLeftAlone) {
    for (const bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord ? "with its record" : "without one");
        clear();
        RangeOrigin origin(bytes);
        const std::string hashcode = PairLines(origin.url("f.txt"), "f.txt");
        cutAtHalf(origin, hashcode);
        if (!withRecord) {
            ASSERT_TRUE(QFile::remove(path(RecordNameOf("f.txt"))));
        }
        const int held = ::open(QFile::encodeName(path(PartNameOf("f.txt"))), O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);

        origin.setFaults({});
        const CliResult second = download(hashcode);
        ::close(held);
        EXPECT_EQ(second.exitCode, 1);
        EXPECT_NE(second.err.find("f.txt: another download of this file is running"),
                  std::string::npos)
            << second.err;
        EXPECT_EQ(contents(PartNameOf("f.txt")), bytes.substr(0, kHalf));
        EXPECT_FALSE(QFileInfo::exists(path("f.txt")));
    }
}

} // namespace
