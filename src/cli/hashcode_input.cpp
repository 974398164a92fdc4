#include "hashcode_input.h"

#include "cli_failure.h"
#include "cli_texts.h"
#include "hashcode_codec.h"
#include "text_lines.h"

#include <QDir>
#include <QFile>

namespace orvanta {

std::string ReadHashcode(const QString& path, const Console& console) {
    if (path.isEmpty() || path == QLatin1String("-")) {
        // Without the word a program waiting on the keyboard looks hung.
        if (console.inputTerminal)
            console.err->write(PasteHashcodePrompt);
        return console.in->readAll().toStdString();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CliError(CliFailureKind::InputUnreadable,
                       QString::fromUtf8(CannotReadHashcodeMessage)
                           .arg(QDir::toNativeSeparators(path), file.errorString())
                           .toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw CliError(CliFailureKind::InputUnreadable,
                       QString::fromUtf8(CannotReadHashcodeMessage)
                           .arg(QDir::toNativeSeparators(path), file.errorString())
                           .toStdString());
    return bytes.toStdString();
}

std::vector<HashcodeEntry> HashcodeEntries(std::string_view hashcode, std::string_view alphabet) {
    return DecodeHashcodePairs(SplitLines(hashcode), alphabet);
}

QString HashcodeSource(const QString& path) {
    return path.isEmpty() || path == QLatin1String("-") ? QString::fromUtf8(StandardInputName)
                                                        : path;
}

namespace {

bool InTable(std::string_view text, std::string_view alphabet) {
    return !text.empty() && text.find_first_not_of(alphabet) == std::string_view::npos;
}

// Both passes of the line read whole: no character outside the table cut them short.
bool IsHashcodeLine(std::string_view line, std::string_view alphabet) {
    const size_t end = line.find_last_not_of(" \t");
    const std::string_view text = line.substr(0, end == std::string_view::npos ? 0 : end + 1);
    return InTable(text, alphabet) && InTable(HashcodeDecode(text, alphabet), alphabet);
}

bool IsWebAddress(std::string_view link) {
    return link.starts_with("http://") || link.starts_with("https://");
}

} // namespace

std::vector<CheckedEntry> CheckedHashcodeEntries(std::string_view hashcode,
                                                 std::string_view alphabet, const QString& source) {
    const std::vector<std::string> lines = SplitLines(hashcode);
    bool anyHashcodeLine = false;
    for (const std::string& line : lines)
        anyHashcodeLine = anyHashcodeLine || IsHashcodeLine(line, alphabet);
    const QString shownSource = QDir::toNativeSeparators(source);
    if (!anyHashcodeLine)
        throw CliError(CliFailureKind::NotHashcode,
                       QString::fromUtf8(NotHashcodeMessage).arg(shownSource).toStdString());
    const auto notHashcode = [&shownSource](size_t index) {
        return QString::fromUtf8(NotHashcodeLineMessage)
            .arg(index + 1)
            .arg(shownSource)
            .toStdString();
    };
    std::vector<CheckedEntry> checked;
    for (const HashcodeEntry& entry : DecodeHashcodePairs(lines, alphabet)) {
        const size_t pair = checked.size();
        std::string damage;
        if (!IsHashcodeLine(lines[LinkLineIndex(pair)], alphabet))
            damage = notHashcode(LinkLineIndex(pair));
        else if (!IsWebAddress(entry.link))
            damage = QString::fromUtf8(NotLinkLineMessage)
                         .arg(LinkLineIndex(pair) + 1)
                         .arg(shownSource)
                         .toStdString();
        else if (!IsHashcodeLine(lines[NameLineIndex(pair)], alphabet))
            damage = notHashcode(NameLineIndex(pair));
        checked.push_back({entry, damage});
    }
    return checked;
}

} // namespace orvanta
