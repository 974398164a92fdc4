/*
 * Keeps upload addresses in a text file, one line for each key. A lookup parses the file and gives
 * the first line with an equal key, without taking the lock. Remembering and forgetting share one
 * locked pass that reads the file, drops expired lines, applies the change and writes the result.
 * Failures are not reported: a file that cannot be opened reads as empty, and a line that does not
 * parse is skipped.
 */
#include "resumable_record.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <vector>

namespace orvanta {

namespace {

// The service keeps an unfinished upload a day after its last byte: older lines are of no use.
constexpr qint64 kKeptMilliseconds = 7LL * 24 * 60 * 60 * 1000;

struct Line {
    ResumableRecord::Key key;
    QUrl upload;
    qint64 savedAt = 0;
};

bool Same(const ResumableRecord::Key& a, const ResumableRecord::Key& b) {
    return a.service == b.service && a.path == b.path && a.size == b.size &&
           a.modified == b.modified;
}

// "UPLOAD SIZE MODIFIED SAVED SERVICE PATH", the last two in base64: a path may hold blanks and
// line breaks.
QByteArray Written(const Line& line) {
    // The encoded URL and base64 hold no blanks, so a blank can separate the fields and a line
    // break can end the record.
    return line.upload.toEncoded() + ' ' + QByteArray::number(qulonglong(line.key.size)) + ' ' +
           QByteArray::number(line.key.modified) + ' ' + QByteArray::number(line.savedAt) + ' ' +
           line.key.service.toUtf8().toBase64() + ' ' + line.key.path.toUtf8().toBase64() + '\n';
}

std::optional<Line> Read(const QByteArray& text) {
    const QList<QByteArray> fields = text.trimmed().split(' ');
    // Any other count of fields means a damaged or foreign line; it is skipped here and so
    // disappears at the next write.
    if (fields.size() != 6)
        return std::nullopt;
    Line line;
    bool sizeRead = false, modifiedRead = false, savedRead = false;
    line.upload = QUrl::fromEncoded(fields[0], QUrl::StrictMode);
    line.key.size = fields[1].toULongLong(&sizeRead);
    line.key.modified = fields[2].toLongLong(&modifiedRead);
    line.savedAt = fields[3].toLongLong(&savedRead);
    line.key.service = QString::fromUtf8(QByteArray::fromBase64(fields[4]));
    line.key.path = QString::fromUtf8(QByteArray::fromBase64(fields[5]));
    if (!line.upload.isValid() || !sizeRead || !modifiedRead || !savedRead)
        return std::nullopt;
    return line;
}

std::vector<Line> ReadAll(const QString& file) {
    std::vector<Line> lines;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return lines;
    while (!in.atEnd()) {
        if (auto line = Read(in.readLine()))
            lines.push_back(std::move(*line));
    }
    return lines;
}

void WriteAll(const QString& file, const std::vector<Line>& lines) {
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves the old record whole.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return;
    for (const Line& line : lines)
        out.write(Written(line));
    out.commit();
}

// Reads, changes and writes the file under its lock, so that two runs at once lose no line.
template <typename Change> void Update(const QString& file, Change change) {
    // The folder must exist before the lock, since the lock file is created in it.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QLockFile lock(file + QStringLiteral(".lock"));
    // Waits up to five seconds for another run; after that the change is dropped rather than made
    // without the lock.
    if (!lock.tryLock(5000))
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<Line> lines;
    for (Line& line : ReadAll(file)) {
        // Lines expire only here, on a write: one saved eight days ago goes, one saved six days
        // ago stays.
        if (now - line.savedAt < kKeptMilliseconds)
            lines.push_back(std::move(line));
    }
    change(lines, now);
    // Still under the lock, which is released when this function returns.
    WriteAll(file, lines);
}

} // namespace

ResumableRecord::ResumableRecord(QString file) : file_(std::move(file)) {}

QString ResumableRecord::DefaultFile() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as an unset one is, so the file never depends on the
    // working directory.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/orvanta/uploads");
}

ResumableRecord::Key ResumableRecord::KeyOf(const QString& service, const QString& path) {
    const QFileInfo info(path);
    return {service, info.absoluteFilePath(), uint64_t(info.size()),
            info.lastModified().toMSecsSinceEpoch()};
}

// Needs no lock: the file is replaced whole, so a reader meets either the old record or the new
// one.
std::optional<QUrl> ResumableRecord::find(const Key& key) const {
    for (const Line& line : ReadAll(file_)) {
        if (Same(line.key, key))
            return line.upload;
    }
    return std::nullopt;
}

void ResumableRecord::remember(const Key& key, const QUrl& upload) {
    Update(file_, [&](std::vector<Line>& lines, qint64 now) {
        // The old line goes first, so a key has one line and the lookup cannot meet an outdated
        // address.
        std::erase_if(lines, [&](const Line& line) { return Same(line.key, key); });
        lines.push_back({key, upload, now});
    });
}

void ResumableRecord::forget(const Key& key) {
    Update(file_, [&](std::vector<Line>& lines, qint64) {
        std::erase_if(lines, [&](const Line& line) { return Same(line.key, key); });
    });
}

} // namespace orvanta
