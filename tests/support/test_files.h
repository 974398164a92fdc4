#pragma once

#include "transfer_client.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <string>

namespace orvanta {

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
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// The body a download link gives, fetched apart from the engine; "(status N)" on failure.
inline std::string Fetch(const std::string& host, const std::string& link) {
    if (link.rfind("http://" + host + "/", 0) != 0)
        return "(link not on " + host + ": " + link + ")";
    TransferClient client;
    TransferRequest request;
    request.url = QUrl(QString::fromStdString(link));
    const std::unique_ptr<Transfer> transfer = client.start(std::move(request), BodyDelivery::Page);
    transfer->waitForFinished();
    if (transfer->failure())
        return "(no answer: " + transfer->failure()->cause.toStdString() + ")";
    if (transfer->head().status != 200)
        return "(status " + std::to_string(transfer->head().status) + ")";
    const QByteArray body = transfer->takeBody();
    return std::string(body.constData(), size_t(body.size()));
}

} // namespace orvanta
