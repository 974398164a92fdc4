#include "hashcode_input.h"

#include "error.h"
#include "text_lines.h"

#include <QDir>
#include <QFile>

using namespace orvanta;

std::string ReadHashcode(const QString& path, const Console& console) {
    if (path.isEmpty() || path == QLatin1String("-")) {
        // Without the word a program waiting on the keyboard looks hung.
        if (console.inputTerminal)
            console.err->write("Paste the hashcode, then press Ctrl-D on a line of its own.\n");
        return console.in->readAll().toStdString();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read the hashcode \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString())
                        .toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("cannot read the hashcode \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString())
                        .toStdString());
    return bytes.toStdString();
}

std::vector<HashcodeEntry> HashcodeEntries(std::string_view hashcode, std::string_view alphabet) {
    return DecodeHashcodePairs(SplitLines(hashcode), alphabet);
}
