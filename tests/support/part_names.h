#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>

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

} // namespace orvanta
