#pragma once

#include "fetch_to_file.h"
#include "qt_printers.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStringList>
#include <string>

namespace orvanta {

// Captions use the default locale's group separator; the tests read them with a comma.
class EnglishLocale {
public:
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(previous_); }

private:
    QLocale previous_;
};

inline std::string ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(no file)";
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

inline void WriteBytes(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes.data(), qint64(bytes.size()));
}

// What a folder holds, hidden entries (a left-over part file) included.
inline QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every byte value, zero included, over and over.
inline std::string PatternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 251) & 0xFF);
    return bytes;
}

// Every report of a core fetch, in order: "connecting", "answered TOTAL", "read RECEIVED CHUNK",
// "ended".
struct RecordedProgress {
    QStringList events;
    FetchProgress progress() {
        FetchProgress progress;
        progress.connecting = [this] { events << "connecting"; };
        progress.answered = [this](int64_t total) { events << QString("answered %1").arg(total); };
        progress.read = [this](uint64_t received, size_t chunk) {
            events << QString("read %1 %2").arg(received).arg(chunk);
        };
        progress.ended = [this] { events << "ended"; };
        return progress;
    }
};

} // namespace orvanta
