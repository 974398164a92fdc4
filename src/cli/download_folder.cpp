#include "download_folder.h"

#include "cli_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <system_error>

namespace orvanta {

namespace {

QString Quoted(const QString& folder) {
    return u'"' + QDir::toNativeSeparators(folder) + u'"';
}

} // namespace

std::optional<QString> PrepareDownloadFolder(const QString& folder) {
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QString::fromUtf8(NotAFolderMessage).arg(Quoted(folder));
    if (!info.exists()) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), error);
        if (error)
            return QString::fromUtf8(CannotMakeFolderMessage)
                .arg(Quoted(folder), QString::fromStdString(error.message()));
    }
    // The probe goes as the part files will: a hidden name of our own, gone at once.
    QTemporaryFile probe(folder + QStringLiteral("/.orvanta-probe-XXXXXX"));
    if (!probe.open())
        return QString::fromUtf8(CannotWriteInFolderMessage)
            .arg(Quoted(folder), probe.errorString());
    return std::nullopt;
}

} // namespace orvanta
