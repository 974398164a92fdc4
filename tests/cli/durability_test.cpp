// What reaches the disk when a file is placed, seen in the program's own system calls (strace):
// a part that replaces a file is synced before its rename and the folder after it; a new file is
// renamed into place without a sync.
#include "hashcode_codec.h"
#include "part_names.h"
#include "range_origin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace orvanta;

// The lines of an strace log of the calls that matter here, each without its process id.
QStringList TracedDownload(const QString& folder, const std::string& hashcode) {
    QTemporaryDir logs;
    const QString log = logs.filePath("strace.log");
    QProcess run;
    // LeakSanitizer cannot run under a tracer; the untraced tests look for leaks.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString sanitizer = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS",
                       (sanitizer.isEmpty() ? "" : sanitizer + ":") + "detect_leaks=0");
    run.setProcessEnvironment(environment);
    run.start("strace", {"-f", "-qq", "-s", "4096", "-o", log, "-e",
                         "trace=openat,fsync,fdatasync,rename,renameat,renameat2", ORVANTA_PROGRAM,
                         "download", "-q", "-d", folder});
    if (!run.waitForStarted())
        return {"strace did not start: is it installed (scripts/install-deps.sh)?"};
    run.write(QByteArray::fromStdString(hashcode));
    run.closeWriteChannel();
    if (!run.waitForFinished(60000) || run.exitCode() != 0)
        return {"the traced run failed: " + QString::fromUtf8(run.readAllStandardError())};
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {"no log"};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        lines << QString::fromUtf8(line).remove(QRegularExpression("^\\d+ +"));
    return lines;
}

// The first line at or after `from` that matches, as its index.
std::optional<qsizetype> Find(const QStringList& lines, const QString& pattern, qsizetype from) {
    const QRegularExpression expression(pattern);
    for (qsizetype at = from; at < lines.size(); ++at)
        if (expression.match(lines[at]).hasMatch())
            return at;
    return std::nullopt;
}

TEST(Durability, APartThatReplacesAFileIsSyncedBeforeItsRenameAndTheFolderAfter) {
    const std::string bytes(300000, 'b');
    RangeOrigin origin(bytes);
    for (const bool replaces : {true, false}) {
        SCOPED_TRACE(replaces ? "replacing a file" : "a new file");
        QTemporaryDir folder;
        const QString target = folder.filePath("f.bin");
        const QString part = QRegularExpression::escape(folder.filePath(PartNameOf("f.bin")));
        if (replaces) {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        const QStringList lines =
            TracedDownload(folder.path(), HashcodeEncodeTwice(origin.url("f.bin")) + "\n" +
                                              HashcodeEncodeTwice("f.bin") + "\n");
        const std::optional<qsizetype> opened = Find(
            lines, "^openat\\(AT_FDCWD, \"" + part + "\", O_RDWR\\|O_CREAT\\|O_EXCL.*= \\d+$", 0);
        ASSERT_TRUE(opened) << lines.join('\n').toStdString();
        const QString descriptor = lines[*opened].section(u'=', -1).trimmed();
        const std::optional<qsizetype> renamed =
            Find(lines,
                 "^rename(at2?)?\\(.*\"" + part + "\", .*\"" + QRegularExpression::escape(target) +
                     "\".*= 0$",
                 *opened);
        ASSERT_TRUE(renamed) << lines.join('\n').toStdString();
        const std::optional<qsizetype> synced =
            Find(lines, "^f(data)?sync\\(" + descriptor + "\\) += 0$", *opened);
        if (!replaces) {
            EXPECT_FALSE(synced && *synced < *renamed) << lines.join('\n').toStdString();
            continue;
        }
        ASSERT_TRUE(synced && *synced < *renamed) << lines.join('\n').toStdString();
        const std::optional<qsizetype> folderOpened =
            Find(lines,
                 "^openat\\(AT_FDCWD, \"" + QRegularExpression::escape(folder.path()) +
                     "\", O_RDONLY.*O_DIRECTORY.*= \\d+$",
                 *renamed);
        ASSERT_TRUE(folderOpened) << lines.join('\n').toStdString();
        const QString folderDescriptor = lines[*folderOpened].section(u'=', -1).trimmed();
        EXPECT_TRUE(Find(lines, "^fsync\\(" + folderDescriptor + "\\) += 0$", *folderOpened))
            << lines.join('\n').toStdString();
    }
}

} // namespace
