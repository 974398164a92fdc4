#include "file_error.h"

#include <QDir>
#include <system_error>

namespace orvanta {

Error FileError(const char* message, const QString& path, const QString& reason) {
    const QString shown =
        QDir::toNativeSeparators(path).replace(QChar(0), QChar::ReplacementCharacter);
    return Error(QString::fromUtf8(message).arg(shown, reason).toStdString());
}

QString SystemReason(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

} // namespace orvanta
