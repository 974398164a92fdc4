#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace orvanta {

// One file of a run as --json reports it, for scripts: an object on a line of its own.
struct FileReport {
    std::string name; // the decoded name, or the uploaded file's
    std::string link;
    std::optional<uint64_t> size;
    // Of the bytes on disk: the placed file, the uploaded one.
    std::optional<QByteArray> sha256; // 32 bytes
    const char* result = "";          // "placed", "uploaded", "failed", ...
    QString error;                    // why, when it failed
    QString file;                     // where a download goes (NAME.1.ext beside another)
};

// {"name":...,"link":...,"size":N,"sha256":"hex","result":...,"error":...,"file":...} and a
// line feed; what is not known is null, and "error" and "file" are there only when told.
QByteArray JsonLine(const FileReport& report);

} // namespace orvanta
