#include "part_file.h"

#include "download_texts.h"
#include "error.h"
#include "write_all.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace orvanta {

namespace {

// Large enough that writing costs few system calls per megabyte of 1025-byte reads.
constexpr size_t kBufferSize = 256 * 1024;
// Write-back is started every so many bytes while the body arrives, so the sync before the
// rename finds little left to do.
constexpr off_t kWriteBehind = 8 * 1024 * 1024;
constexpr int kNameAttempts = 16;

QString PartFileName() {
    return QStringLiteral(".download-%1.part")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// The rename itself lasts once the folder is synced; a folder that cannot be is no failure of
// the download.
void SyncFolder(const QString& folder) {
    const int descriptor =
        open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
}

} // namespace

PartFile::PartFile(const QString& target)
    : target_(QDir::current().absoluteFilePath(target)), targetPath_(QFile::encodeName(target_)) {
    // The file system would end the name at a zero byte and create another file.
    if (target_.contains(QChar(0)))
        fail(CannotCreateFileMessage, EINVAL);
    struct stat existing {};
    if (lstat(targetPath_.constData(), &existing) == 0 && S_ISDIR(existing.st_mode))
        fail(CannotCreateFileMessage, EISDIR);

    const QString folder = QFileInfo(target_).absolutePath();
    for (int attempt = 0; attempt < kNameAttempts && descriptor_ < 0; ++attempt) {
        partPath_ = QFile::encodeName(folder + QLatin1Char('/') + PartFileName());
        // Mode 0666 less the umask, as any new file gets.
        descriptor_ = open(partPath_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor_ < 0 && errno != EEXIST)
            fail(CannotCreateFileMessage, errno);
    }
    if (descriptor_ < 0)
        fail(CannotCreateFileMessage, EEXIST);
    buffer_.resize(kBufferSize);
}

PartFile::~PartFile() {
    if (descriptor_ >= 0) {
        close(descriptor_);
        unlink(partPath_.constData());
    }
}

void PartFile::append(const char* data, size_t size) {
    while (size > 0) {
        if (buffered_ == buffer_.size())
            flush();
        const size_t taken = std::min(size, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, data, taken);
        buffered_ += taken;
        data += taken;
        size -= taken;
    }
}

void PartFile::flush() {
    if (const int error = WriteAll(descriptor_, buffer_.data(), buffered_))
        fail(CannotWriteFileMessage, error);
    size_ += off_t(buffered_);
    buffered_ = 0;
    if (size_ - startedTo_ >= kWriteBehind) {
        sync_file_range(descriptor_, startedTo_, size_ - startedTo_, SYNC_FILE_RANGE_WRITE);
        startedTo_ = size_;
    }
}

void PartFile::commit() {
    flush();
    const int descriptor = std::exchange(descriptor_, -1);
    // The bytes are on the disk before the name points at them, so that a crash leaves the old
    // file or the new one, never an empty one. A failed close can be the first word of a failed
    // write (network file systems).
    int error = fsync(descriptor) == 0 ? 0 : errno;
    if (close(descriptor) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(partPath_.constData(), targetPath_.constData()) != 0)
        error = errno;
    if (error != 0) {
        unlink(partPath_.constData());
        fail(CannotWriteFileMessage, error);
    }
    SyncFolder(QFileInfo(target_).absolutePath());
}

void PartFile::fail(const char* message, int error) const {
    // A zero byte would end the message: it shows as the replacement character.
    const QString shown =
        QDir::toNativeSeparators(target_).replace(QChar(0), QChar::ReplacementCharacter);
    throw Error(QString::fromUtf8(message)
                    .arg(shown, QString::fromStdString(std::generic_category().message(error)))
                    .toStdString());
}

} // namespace orvanta
