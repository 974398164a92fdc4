#include "core_error.h"

#include "core_texts.h"

#include <QDir>
#include <system_error>

namespace orvanta {

CoreError FileError(CoreFailureKind kind, const QString& path, const QString& reason) {
    const char* text =
        kind == CoreFailureKind::FileNotCreated ? CannotCreateFileMessage : CannotWriteFileMessage;
    return CoreError(kind, FileMessage(text, path, reason).toStdString());
}

QString FileMessage(const char* text, const QString& path, const QString& reason) {
    const QString shown =
        QDir::toNativeSeparators(path).replace(QChar(0), QChar::ReplacementCharacter);
    return QString::fromUtf8(text).arg(shown, reason);
}

QString SystemReason(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

} // namespace orvanta
