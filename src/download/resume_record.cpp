#include "resume_record.h"

#include "ascii_text.h"
#include "core_error.h"
#include "download_failure.h"
#include "download_texts.h"
#include "owned_descriptor.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanta {

namespace {

constexpr qint64 kMaxRecordSize = 64 * 1024;

[[noreturn]] void CannotWrite(const QString& path, int error) {
    throw DownloadError(
        DownloadFailureKind::File,
        FileMessage(CannotWriteRecordMessage, path, SystemReason(error)).toStdString());
}

} // namespace

std::optional<ResumeRecord> ReadResumeRecord(const QString& path) {
    struct stat status {};
    if (lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kMaxRecordSize)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // The size is written as text: a JSON number loses bytes past 2^53.
    const std::optional<uint64_t> total =
        ParseDecimal(object.value(QLatin1String("total")).toString().toStdString());
    // A digest that does not read back is no digest to check the file against.
    const std::optional<std::string> sha256 =
        FromBase64(object.value(QLatin1String("sha256")).toString().toStdString());
    ResumeRecord record{object.value(QLatin1String("link")).toString().toUtf8(),
                        object.value(QLatin1String("validator")).toString().toUtf8(),
                        total.value_or(0), QByteArray::fromStdString(sha256.value_or("")),
                        std::nullopt};
    if (record.link.isEmpty() || record.validator.isEmpty() || !total || !sha256)
        return std::nullopt;
    if (const QJsonValue written = object.value(QLatin1String("written")); !written.isUndefined()) {
        record.written = ByteSpans::FromText(written.toString().toLatin1(), *total);
        if (!written.isString() || !record.written)
            return std::nullopt;
    }
    return record;
}

// Written straight, without the flush to disk a QSaveFile makes: a record torn by a crash reads as
// none, and the download then starts over, while a flush per file costs a many-file run seconds.
void WriteResumeRecord(const QString& path, const ResumeRecord& record) {
    QJsonObject object;
    // Links from a hashcode and ETags are ASCII in practice; other bytes go as UTF-8 text.
    object.insert(QLatin1String("link"), QString::fromUtf8(record.link));
    object.insert(QLatin1String("validator"), QString::fromUtf8(record.validator));
    object.insert(QLatin1String("total"), QString::number(record.total));
    if (!record.sha256.isEmpty())
        object.insert(QLatin1String("sha256"),
                      QString::fromStdString(Base64(record.sha256.toStdString())));
    if (record.written)
        object.insert(QLatin1String("written"), QString::fromLatin1(record.written->text()));
    const QByteArray encoded = QFile::encodeName(path);
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // A link at the name is removed, not followed; O_EXCL refuses one made in between.
    if (unlink(encoded.constData()) != 0 && errno != ENOENT)
        CannotWrite(path, errno);
    OwnedDescriptor descriptor(
        open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!descriptor)
        CannotWrite(path, errno);
    const ssize_t written = write(descriptor.get(), text.constData(), size_t(text.size()));
    const int error = written < 0 ? errno : ENOSPC;
    const int closeError = descriptor.close();
    if (written != ssize_t(text.size()))
        CannotWrite(path, error);
    if (closeError != 0)
        CannotWrite(path, closeError);
}

} // namespace orvanta
