// The program itself, as a shell runs it: Ctrl-C in the middle of a download, then the same
// command again.
#include "event_pump.h"
#include "hashcode_codec.h"
#include "part_names.h"
#include "range_origin.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using namespace orvanta;

TEST(Interrupt, CtrlCKeepsThePartFileAndTheNextRunFinishesIt) {
    std::string bytes(4 * 1024 * 1024, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 4096);
    RangeOrigin origin(bytes);
    const std::string hashcode =
        HashcodeEncodeTwice(origin.url("big.bin")) + "\n" + HashcodeEncodeTwice("big.bin") + "\n";
    origin.setFaults({.piecePause = std::chrono::milliseconds(20)});

    QTemporaryDir folder;
    const QString part = folder.filePath(PartNameOf("big.bin"));
    QProcess first;
    first.start(ORVANTA_PROGRAM, {"download", "-d", folder.path()});
    ASSERT_TRUE(first.waitForStarted());
    first.write(QByteArray::fromStdString(hashcode));
    first.closeWriteChannel();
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
    second.start(ORVANTA_PROGRAM, {"download", "-d", folder.path()});
    ASSERT_TRUE(second.waitForStarted());
    second.write(QByteArray::fromStdString(hashcode));
    second.closeWriteChannel();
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

} // namespace
