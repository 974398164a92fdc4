#include "save_code.h"

#include "error.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace orvanta {

namespace {

[[noreturn]] void cannotCreate(const QString& path, const QString& reason) {
    throw Error(QStringLiteral("Cannot create file \"%1\". %2")
                    .arg(QDir::toNativeSeparators(path), reason)
                    .toStdString());
}

} // namespace

void SaveCodeFile(const QString& path, std::string_view bytes) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    QSaveFile file(fullPath);
    if (!file.open(QIODevice::WriteOnly))
        cannotCreate(fullPath, file.errorString());
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.commit())
        cannotCreate(fullPath, file.errorString());
}

} // namespace orvanta
