#include "resume_record.h"

#include "error.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <sys/stat.h>

using namespace orvanta;

namespace {
constexpr qint64 kMaxRecordSize = 64 * 1024;
}

std::optional<ResumeRecord> ReadResumeRecord(const QString& path) {
    struct stat status {};
    if (lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kMaxRecordSize)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    ResumeRecord record{
        object.value(QLatin1String("link")).toString().toUtf8(),
        object.value(QLatin1String("validator")).toString().toUtf8(),
        QByteArray::fromBase64(object.value(QLatin1String("sha256")).toString().toLatin1())};
    if (record.link.isEmpty() || record.validator.isEmpty())
        return std::nullopt;
    return record;
}

void WriteResumeRecord(const QString& path, const ResumeRecord& record) {
    QJsonObject object;
    // Links from a hashcode and ETags are ASCII in practice; other bytes go as UTF-8 text.
    object.insert(QLatin1String("link"), QString::fromUtf8(record.link));
    object.insert(QLatin1String("validator"), QString::fromUtf8(record.validator));
    if (!record.sha256.isEmpty())
        object.insert(QLatin1String("sha256"), QString::fromLatin1(record.sha256.toBase64()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0 || !file.commit())
        throw Error(QStringLiteral("cannot write \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString())
                        .toStdString());
}
