#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace orvanta {

// The hidden names a download keeps beside its target, as the download engine documents them:
// ".download-", 32 hex digits of the SHA-256 of the target's name, ".part" or ".resume".
inline QString HiddenNameOf(const QString& name, const char* suffix) {
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(name), QCryptographicHash::Sha256);
    return ".download-" + QString::fromLatin1(digest.toHex().left(32)) + suffix;
}
inline QString PartNameOf(const QString& name) {
    return HiddenNameOf(name, ".part");
}
inline QString RecordNameOf(const QString& name) {
    return HiddenNameOf(name, ".resume");
}

// The spans a resume record says are written, as it writes them ("0-99,200-299"); empty when it
// says none, or keeps no such spans.
inline QStringList WrittenSpansOf(const QString& recordPath) {
    QFile record(recordPath);
    if (!record.open(QIODevice::ReadOnly))
        return {};
    const QString written =
        QJsonDocument::fromJson(record.readAll()).object().value("written").toString();
    return written.isEmpty() ? QStringList() : written.split(u',');
}

// Bytes in those spans.
inline qint64 WrittenBytesOf(const QString& recordPath) {
    qint64 bytes = 0;
    for (const QString& span : WrittenSpansOf(recordPath))
        bytes += span.section(u'-', 1, 1).toLongLong() - span.section(u'-', 0, 0).toLongLong() + 1;
    return bytes;
}

// Whether a request's Range ("bytes=FIRST-LAST") asks for a byte of those spans again.
inline bool AsksWrittenBytes(const QStringList& written, const std::string& range) {
    const QString asked = QString::fromStdString(range).mid(6); // after "bytes="
    const qint64 first = asked.section(u'-', 0, 0).toLongLong();
    const qint64 last = asked.section(u'-', 1, 1).toLongLong();
    for (const QString& span : written)
        if (first <= span.section(u'-', 1, 1).toLongLong() &&
            span.section(u'-', 0, 0).toLongLong() <= last)
            return true;
    return false;
}

} // namespace orvanta
