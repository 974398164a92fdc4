/*
 * Writes files with known bytes into a test's folder and fetches stored files back over HTTP, so
 * that a test can compare what it sent with what the service gives.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <httplib.h>
#include <string>

inline QString WriteTestFile(const QDir& folder, const QString& name, const std::string& bytes) {
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    EXPECT_EQ(file.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
    return QDir::toNativeSeparators(path);
}

// Every byte value, over and over.
inline std::string AllByteValues(size_t size) {
    std::string bytes(size, '\0');
    // The i / 256 term shifts each run of 256 bytes by one, so neighbouring runs differ: byte 0 is
    // 0, byte 255 is 249 and byte 256 is 1.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// The body a download link gives, fetched with a client of its own; "(status N)" on failure.
inline std::string Fetch(const std::string& host, const std::string& link) {
    const std::string prefix = "http://" + host;
    // A link elsewhere is not fetched; the text returned shows up in the caller's failed
    // comparison.
    if (link.rfind(prefix, 0) != 0)
        return "(link not on " + host + ": " + link + ")";
    httplib::Client client("http://" + host);
    const httplib::Result result = client.Get(link.substr(prefix.size()));
    if (!result)
        return "(no answer)";
    if (result->status != 200)
        return "(status " + std::to_string(result->status) + ")";
    return result->body;
}
