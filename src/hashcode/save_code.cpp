#include "save_code.h"

#include "core_error.h"

#include <QFileInfo>
#include <QSaveFile>

namespace orvanta {

void SaveCodeFile(const QString& path, std::string_view bytes) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    QSaveFile file(fullPath);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(CoreFailureKind::FileNotCreated, fullPath, file.errorString());
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.commit())
        throw FileError(CoreFailureKind::FileNotCreated, fullPath, file.errorString());
}

} // namespace orvanta
