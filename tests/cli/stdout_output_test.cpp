// `orvanta download -o -` as a pipeline runs it: the program itself, its standard output a pipe.
#include "download_folder.h"
#include "range_origin.h"
#include "scripted_server.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvanta;

namespace {

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 151 + i / 1031) & 0xFF);
    return bytes;
}

struct Piped {
    int exitCode = -1;
    std::string out;
    std::string err;
};

Piped RunPiped(const QStringList& arguments, const std::string& hashcode) {
    QProcess program;
    program.start(ORVANTA_PROGRAM, arguments);
    EXPECT_TRUE(program.waitForStarted());
    program.write(QByteArray::fromStdString(hashcode));
    program.closeWriteChannel();
    EXPECT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    return {program.exitCode(), program.readAllStandardOutput().toStdString(),
            program.readAllStandardError().toStdString()};
}

TEST(StdoutOutput, OneFileStreamsToAPipeAndItsDigestIsChecked) {
    const std::string bytes = Pattern(3 * 1024 * 1024 + 5);
    RangeOrigin origin(bytes);
    const std::string one = PairLines(origin.url("f.bin"), "f.bin");
    struct Case {
        const char* what;
        bool wrongDigest;
        std::optional<uint64_t> cutAfterBytes;
        std::string hashcode;
        int exitCode;
        std::string out;
        const char* err; // what standard error holds, in full or (usage) in part
        size_t requests;
    };
    const Case cases[] = {
        {"a good file", false, {}, one, 0, bytes, "", 1},
        {"the same file twice is one file", false, {}, one + one, 0, bytes, "", 1},
        {"a digest of other bytes",
         true,
         {},
         one,
         1,
         bytes,
         "orvanta download: f.bin: the bytes do not match the service's digest, and they went to "
         "standard output already\n",
         1},
        {"two files named",
         false,
         {},
         one + PairLines(origin.url("g.bin"), "g.bin"),
         2,
         "",
         "-o - sends one file to standard output, and this hashcode names 2 files",
         0},
        // Bytes already out are not sent again: no retry, though retries are on.
        {"a cut body", false, 100000, one, 1, bytes.substr(0, 100000),
         "orvanta download: f.bin: cut after 97.7 KiB; standard output has only that much of the "
         "file, run again to fetch it whole\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        origin.setFaults({.cutAfterBytes = c.cutAfterBytes, .wrongDigest = c.wrongDigest});
        const size_t before = origin.asked().size();
        const Piped run = RunPiped({"download", "-o", "-"}, c.hashcode);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(SameBytes(run.out, c.out));
        if (c.exitCode == 2)
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        else
            EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(origin.asked().size() - before, c.requests);
    }
}

TEST(StdoutOutput, OtherOutputsAreUsageErrors) {
    const std::string one = PairLines("http://127.0.0.1:9/f", "f.bin");
    const struct {
        QStringList arguments;
        const char* said;
    } cases[] = {
        {{"download", "-o", "f.bin"}, "-o takes only -, standard output, not 'f.bin'"},
        {{"download", "-o", "-", "--json"}, "-o - and --json would both write to standard output"},
    };
    for (const auto& c : cases) {
        const Piped run = RunPiped(c.arguments, one);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

// Before any byte went out a try can be made again; on a terminal the progress and the summary
// go to standard error, the file alone to standard output.
TEST(StdoutOutput, ATryThatWroteNothingIsMadeAgain) {
    int asked = 0;
    ScriptedServer busy([&asked](const std::string&) {
        return std::vector<ScriptStep>{
            {++asked == 1 ? "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 0\r\n"
                            "Content-Length: 4\r\nConnection: close\r\n\r\nbusy"
                          : "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"
                            "there",
             {}}};
    });
    const CliResult run =
        RunCli({"download", "-o", "-"}, PairLines(busy.url("/b"), "b.txt"), {}, true, 100);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "there");
    EXPECT_NE(run.err.find("b.txt: the service answered 503 Service Unavailable; trying again in "
                           "0:00 (retry 1 of 5)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Wrote 5 B of b.txt to standard output in 0:00.\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(asked, 2);
}

// A reader that has seen enough closes the pipe: the program stops without a word.
TEST(StdoutOutput, AClosedPipeEndsQuietly) {
    RangeOrigin origin(Pattern(8 * 1024 * 1024));
    origin.setFaults({.piecePause = std::chrono::milliseconds(5)});
    QTemporaryDir folder;
    const QString hashcode = folder.filePath("h.txt");
    QFile file(hashcode);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(PairLines(origin.url("f.bin"), "f.bin")));
    file.close();
    QProcess shell;
    shell.start("bash", {"-c",
                         "\"$0\" download -o - \"$1\" 2>\"$2\" | head -c 10; "
                         "exit \"${PIPESTATUS[0]}\"",
                         ORVANTA_PROGRAM, hashcode, folder.filePath("err.txt")});
    ASSERT_TRUE(shell.waitForFinished(60000));
    EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shell.exitCode(), 1);
    EXPECT_EQ(shell.readAllStandardOutput().size(), 10);
    QFile err(folder.filePath("err.txt"));
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    EXPECT_EQ(err.readAll().toStdString(), "");
}

} // namespace
