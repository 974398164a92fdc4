#include "error.h"
#include "save_code.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvanta;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(SaveCode, WritesTheBytesExactlyAndReplacesTheFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath("uploaded.txt");
    const std::string first("line one\r\nline \xff two\r\n\0tail", 26);
    SaveCodeFile(path, first);
    EXPECT_EQ(ReadAll(path), QByteArray(first.data(), qsizetype(first.size())));

    SaveCodeFile(path, "");
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(ReadAll(path), QByteArray());
}

TEST(SaveCode, AFailedWriteNamesThePathAndKeepsTheOldFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath("uploaded.txt");
    SaveCodeFile(path, "kept\r\n");
    // A folder that does not exist cannot take the file.
    const QString missing = folder.filePath("missing/uploaded.txt");
    try {
        SaveCodeFile(missing, "new");
        FAIL() << "no error";
    } catch (const Error& error) {
        const QString message = QString::fromUtf8(error.what());
        EXPECT_TRUE(message.startsWith("Cannot create file \"" + QDir::toNativeSeparators(missing) +
                                       "\". "))
            << message.toStdString();
        EXPECT_GT(message.size(), QString("Cannot create file \"\". ").size() + missing.size());
    }
    EXPECT_EQ(ReadAll(path), QByteArray("kept\r\n"));
}

} // namespace
