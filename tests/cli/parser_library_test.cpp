// The page parser's library (libxml2) is loaded at the first page, not at start: a download never
// needs it, and an upload on a system where it cannot be loaded ends as the dynamic loader would
// have ended the program at start; set up before pages are parsed on several threads at once.
#include "hashcode_codec.h"
#include "range_origin.h"
#include "test_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace orvanta;

struct Ran {
    int exitCode = -1;
    QString err;
};

// The program in a process of its own, so that its first page is the library's first use.
Ran RunProgram(const QStringList& arguments, const QByteArray& input = {},
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess run;
    run.setProcessEnvironment(environment);
    run.start(ORVANTA_PROGRAM, arguments);
    if (!run.waitForStarted())
        return {-1, "did not start"};
    run.write(input);
    run.closeWriteChannel();
    if (!run.waitForFinished(60000))
        return {-1, "did not end"};
    return {run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1,
            QString::fromUtf8(run.readAllStandardError())};
}

// The program with a broken libxml2.so.2 first on the library path.
Ran RunWithoutParser(const QStringList& arguments, const QByteArray& input = {}) {
    QTemporaryDir libraries;
    QFile fake(libraries.filePath("libxml2.so.2"));
    if (!fake.open(QIODevice::WriteOnly) || fake.write("not a library") < 0)
        return {-1, "no fake library"};
    fake.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_LIBRARY_PATH", libraries.path());
    return RunProgram(arguments, input, environment);
}

TEST(ParserLibrary, ADownloadRunsWithoutIt) {
    const std::string bytes(100000, 'd');
    RangeOrigin origin(bytes);
    QTemporaryDir folder;
    const Ran ran =
        RunWithoutParser({"download", "-q", "-d", folder.path()},
                         QByteArray::fromStdString(HashcodeEncodeTwice(origin.url("d.bin")) + "\n" +
                                                   HashcodeEncodeTwice("d.bin") + "\n"));
    EXPECT_EQ(ran.exitCode, 0) << ran.err.toStdString();
    QFile placed(folder.filePath("d.bin"));
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll().toStdString(), bytes);
}

TEST(ParserLibrary, AnUploadWithoutItEndsAsTheLoaderWould) {
    service::TestServer server;
    QTemporaryDir files;
    QFile file(files.filePath("u.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("upload me");
    file.close();
    const Ran ran =
        RunWithoutParser({"upload", "--service", QString::fromStdString("http://" + server.host()),
                          file.fileName()});
    EXPECT_EQ(ran.exitCode, 127);
    EXPECT_TRUE(ran.err.contains("error while loading shared libraries")) << ran.err.toStdString();
    EXPECT_TRUE(ran.err.contains("libxml2.so.2")) << ran.err.toStdString();
}

// Eight pages arriving at once are the library's first use on eight threads: it must have been
// set up before, or they deadlock in its shared state. Fresh processes, as the race is at start.
TEST(ParserLibrary, PagesParsedOnSeveralThreadsAtOnceAsItsFirstUse) {
    service::TestServer server;
    QTemporaryDir files;
    QStringList arguments{"upload", "-q",        "-j",
                          "8",      "--service", QString::fromStdString("http://" + server.host())};
    for (int i = 0; i < 8; ++i) {
        QFile file(files.filePath(QStringLiteral("f%1.txt").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000 + i, 'p'));
        arguments << file.fileName();
    }
    for (int run = 0; run < 5; ++run) {
        const Ran ran = RunProgram(arguments);
        ASSERT_EQ(ran.exitCode, 0) << "run " << run << ": " << ran.err.toStdString();
    }
}

} // namespace
