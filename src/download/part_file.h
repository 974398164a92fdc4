#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <sys/types.h>
#include <vector>

namespace orvanta {

// The body of a download on its way to the target: a new file beside it, renamed over it only
// once the body is whole and on the disk, so the target never holds part of an answer. On every
// other way out the part file is removed. The rename replaces the target itself: a link of that
// name is replaced, not followed, so nothing is written outside the target's folder.
class PartFile {
public:
    // Raises "Cannot create file" with the target's full path and the system's reason.
    explicit PartFile(const QString& target);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Raises "Cannot write file" (a full disk, say); the target stays as it was.
    void append(const char* data, size_t size);
    // Puts the body in place of the target. Raises "Cannot write file".
    void commit();

private:
    void flush();
    [[noreturn]] void fail(const char* message, int error) const;

    QString target_;
    QByteArray targetPath_;
    QByteArray partPath_;
    int descriptor_ = -1;
    std::vector<char> buffer_;
    size_t buffered_ = 0;
    off_t size_ = 0;      // written to the file so far
    off_t startedTo_ = 0; // write-back started up to here
};

} // namespace orvanta
