#include "spooled_input.h"

#include "cli_failure.h"
#include "cli_texts.h"

#include <QFile>

namespace orvanta {

namespace {
constexpr qint64 kPiece = 1024 * 1024;
}

SpooledInput::SpooledInput(const Console& console, const QString& name) {
    if (!folder_.isValid())
        throw CliError(
            CliFailureKind::InputNotKept,
            QString::fromUtf8(CannotSpoolMessage).arg(folder_.errorString()).toStdString());
    path_ = folder_.filePath(name);
    QFile file(path_);
    const auto fail = [&file] {
        throw CliError(CliFailureKind::InputNotKept, QString::fromUtf8(CannotSpoolInMessage)
                                                         .arg(file.fileName(), file.errorString())
                                                         .toStdString());
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    QByteArray piece;
    while (!(piece = console.in->read(kPiece)).isEmpty())
        if (file.write(piece) != piece.size())
            fail();
    if (!file.flush())
        fail();
}

std::optional<QString> RefusedUploadName(const QString& name) {
    if (name.isEmpty() || name == u"." || name == u"..")
        return QString::fromUtf8(NameNotFileUsage).arg(name);
    for (const QChar c : name)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QString::fromUtf8(NameWithFolderUsage).arg(name);
    return std::nullopt;
}

} // namespace orvanta
