#include "save_code.h"

#include "file_error.h"

#include <QFileInfo>
#include <QSaveFile>

namespace orvanta {

void SaveCodeFile(const QString& path, std::string_view bytes) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    QSaveFile file(fullPath);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(CannotCreateFileMessage, fullPath, file.errorString());
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.commit())
        throw FileError(CannotCreateFileMessage, fullPath, file.errorString());
}

} // namespace orvanta
