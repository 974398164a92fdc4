#include "download_report.h"

#include "download_texts.h"

namespace orvanta {

namespace {

bool IsControl(char32_t character) {
    return character < 0x20 || character == 0x7F;
}

QString Shown(QString name) {
    for (QChar& character : name)
        if (IsControl(character.unicode()))
            character = QChar::ReplacementCharacter;
    return name;
}

} // namespace

QString ClosingMessage(const std::vector<NotDownloaded>& missing) {
    QString message = QString::fromUtf8(DoneMessage);
    if (missing.empty())
        return message;
    message += u'\n' + QString::fromUtf8(NotDownloadedHeading);
    for (const NotDownloaded& file : missing)
        message += u'\n' + QString::fromUtf8(NotDownloadedLine).arg(Shown(file.name), file.reason);
    return message;
}

} // namespace orvanta
