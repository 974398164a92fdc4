#pragma once

#include "cli_run.h"
#include "hashcode_codec.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

namespace orvanta {

// A hashcode's pair of lines for one file.
inline std::string PairLines(const std::string& link, const std::string& name) {
    return HashcodeEncodeTwice(link) + "\r\n" + HashcodeEncodeTwice(name) + "\r\n";
}

// Byte strings compared without printing a megabyte when they differ.
inline ::testing::AssertionResult SameBytes(const std::string& actual,
                                            const std::string& expected) {
    if (actual == expected)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size()
                                         << "; first difference at " << at;
}

// A download folder of its own for each test, and `orvanta download` run into it.
class DownloadFolderTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return folder_.filePath(name); }
    std::string contents(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<none>";
    }
    void write(const QString& name, const std::string& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
    }
    // Every entry, hidden ones (a part file, a record) included, by name.
    QStringList entries() const {
        return QDir(folder_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }
    // Empties the folder, for the next case of a table.
    void clear() const {
        QDir(folder_.path()).removeRecursively();
        QDir().mkpath(folder_.path());
    }
    // One try only: these tests are about what a single run makes of each answer; the retries
    // have tests of their own.
    CliResult download(const std::string& hashcode, QStringList extra = {}) const {
        return RunCli(QStringList{"download", "-d", folder_.path(), "--retries", "0"} + extra,
                      hashcode);
    }

    QTemporaryDir folder_;
};

} // namespace orvanta
