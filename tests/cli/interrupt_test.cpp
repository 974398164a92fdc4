// The program itself, as a shell runs it: Ctrl-C in the middle of a download or an upload, then
// the same command again.
#include "event_pump.h"
#include "hashcode_codec.h"
#include "part_names.h"
#include "range_origin.h"
#include "test_client.h"
#include "test_server.h"
#include "text_lines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using namespace orvanta;

// 4 MiB that differ with the seed.
std::string FileBytes(unsigned seed) {
    std::string bytes(4 * 1024 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * seed + i / 4096);
    return bytes;
}

std::string HashcodeOf(const RangeOrigin& origin) {
    return HashcodeEncodeTwice(origin.url("big.bin")) + "\n" + HashcodeEncodeTwice("big.bin") +
           "\n";
}

// `orvanta download` with the hashcode on its standard input.
void StartDownload(QProcess& process, const QStringList& arguments, const std::string& hashcode) {
    process.start(ORVANTA_PROGRAM, arguments);
    ASSERT_TRUE(process.waitForStarted());
    process.write(QByteArray::fromStdString(hashcode));
    process.closeWriteChannel();
}

// One answer a file (-x 1): the part holds the file's first bytes.
TEST(Interrupt, CtrlCKeepsThePartFileAndTheNextRunFinishesIt) {
    const std::string bytes = FileBytes(7);
    RangeOrigin origin(bytes);
    const std::string hashcode = HashcodeOf(origin);
    origin.setFaults({.piecePause = std::chrono::milliseconds(20)});

    QTemporaryDir folder;
    const QString part = folder.filePath(PartNameOf("big.bin"));
    QProcess first;
    StartDownload(first, {"download", "-x", "1", "-d", folder.path()}, hashcode);
    ASSERT_TRUE(PumpUntil([&] { return QFileInfo(part).size() >= 1024 * 1024; }))
        << first.readAllStandardError().toStdString();
    ::kill(pid_t(first.processId()), SIGINT);
    ASSERT_TRUE(first.waitForFinished(20000));
    // It ends as Ctrl-C ends a program, so that a calling shell stops too.
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    const std::string said = first.readAllStandardError().toStdString();
    EXPECT_NE(said.find("big.bin: interrupted"), std::string::npos) << said;
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("big.bin")));
    const qint64 kept = QFileInfo(part).size();
    EXPECT_GE(kept, 1024 * 1024);
    EXPECT_LT(kept, qint64(bytes.size()));

    origin.setFaults({});
    QProcess second;
    StartDownload(second, {"download", "-x", "1", "-d", folder.path()}, hashcode);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    QFile placed(folder.filePath("big.bin"));
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(placed.readAll().toStdString() == bytes);
    EXPECT_FALSE(QFileInfo::exists(part));
    ASSERT_EQ(origin.asked().size(), 2u);
    EXPECT_EQ(origin.asked()[1].range, "bytes=" + std::to_string(kept) + "-");
}

// Several ranges at once: the record keeps what each wrote, and the next run asks for nothing of
// it again.
TEST(Interrupt, CtrlCKeepsWhatTheRangesWroteAndTheNextRunAsksForTheRest) {
    const std::string bytes = FileBytes(11);
    RangeOrigin origin(bytes);
    const std::string hashcode = HashcodeOf(origin);
    origin.setFaults({.piecePause = std::chrono::milliseconds(20)});

    QTemporaryDir folder;
    const QString record = folder.filePath(RecordNameOf("big.bin"));
    const QStringList arguments{"download", "-x", "4", "-d", folder.path()};
    QProcess first;
    StartDownload(first, arguments, hashcode);
    ASSERT_TRUE(PumpUntil([&] { return WrittenBytesOf(record) >= 1024 * 1024; }))
        << first.readAllStandardError().toStdString();
    ::kill(pid_t(first.processId()), SIGINT);
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    const qint64 kept = WrittenBytesOf(record);
    EXPECT_GE(kept, 1024 * 1024);
    EXPECT_LT(kept, qint64(bytes.size()));
    const size_t askedBefore = origin.asked().size();
    const QStringList writtenBefore = WrittenSpansOf(record);

    origin.setFaults({});
    QProcess second;
    StartDownload(second, arguments, hashcode);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    QFile placed(folder.filePath("big.bin"));
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(placed.readAll().toStdString() == bytes);
    EXPECT_FALSE(QFileInfo::exists(record));
    const std::vector<RangeOrigin::Asked> asked = origin.asked();
    ASSERT_GT(asked.size(), askedBefore);
    for (size_t i = askedBefore; i < asked.size(); ++i) {
        ASSERT_EQ(asked[i].range.rfind("bytes=", 0), 0u) << asked[i].range;
        EXPECT_EQ(asked[i].ifRange, "\"v1\"");
        EXPECT_FALSE(AsksWrittenBytes(writtenBefore, asked[i].range)) << asked[i].range;
    }
}

// The bytes of the one upload the service holds unfinished, 0 while there is none.
uint64_t HeldBytes(const orvanta::service::TestServer& server) {
    const QDir folder(QString::fromStdString((server.dataDir() / "resumable").string()));
    const QFileInfoList parts = folder.entryInfoList({QStringLiteral("*.part")}, QDir::Files);
    return parts.size() == 1 ? uint64_t(parts.first().size()) : 0;
}

TEST(Interrupt, CtrlCInAnUploadAndTheNextRunGoesOnFromTheServicesOffset) {
    orvanta::service::TestServer server;
    std::string bytes(6 * 1024 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13 + i / 4096);
    QTemporaryDir folder;
    const QString path = folder.filePath("big upload.bin");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_STATE_HOME", folder.filePath("state"));
    const QString service = QString::fromStdString("http://" + server.host());

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(ORVANTA_PROGRAM, {"upload", "--service", service, "--limit-rate", "2M", path});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(PumpUntil([&] { return HeldBytes(server) >= 1024 * 1024; }))
        << first.readAllStandardError().toStdString();
    ::kill(pid_t(first.processId()), SIGINT);
    ASSERT_TRUE(first.waitForFinished(20000));
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(first.readAllStandardOutput(), "");
    EXPECT_TRUE(QFileInfo(folder.filePath("state/orvanta/uploads")).size() > 0);
    // What the service holds settles once it has read what the cut connection still carried.
    uint64_t held = 0;
    ASSERT_TRUE(PumpUntil([&] {
        const uint64_t before = HeldBytes(server);
        PumpFor(std::chrono::milliseconds(200));
        held = HeldBytes(server);
        return held == before;
    }));
    EXPECT_GE(held, 1024u * 1024);
    EXPECT_LT(held, bytes.size());

    // Other first bytes in the file, under its old time: only a run that goes on from the
    // service's offset leaves the service with the original ones.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
        file.write(std::string(512 * 1024, 'X').c_str(), 512 * 1024);
        file.setFileTime(modified, QFileDevice::FileModificationTime);
    }
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(ORVANTA_PROGRAM, {"upload", "--service", service, path});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    const std::vector<std::string> lines = SplitLines(second.readAllStandardOutput().toStdString());
    ASSERT_EQ(lines.size(), 2u);
    const std::string link = HashcodeDecodeTwice(lines[0]);
    orvanta::service::TestClient client("127.0.0.1", server.port());
    const auto stored = client.get(link.substr(link.find('/', 7)));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->body == bytes);
    EXPECT_EQ(server.storedCount(), 1u);
}

} // namespace
