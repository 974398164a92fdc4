#include "kept_part_file.h"

#include "error.h"
#include "write_all.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using namespace orvanta;

namespace {

// Few system calls per megabyte; small beside the 80 MiB a run may take.
constexpr size_t kBufferSize = 1024 * 1024;
constexpr auto kCannotCreate = "Cannot create file \"%1\". %2";
constexpr auto kCannotWrite = "Cannot write file \"%1\". %2";

// A rename is durable only once its folder is.
void SyncFolderOf(const QString& path) {
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    fsync(folder);
    ::close(folder);
}

} // namespace

KeptPartFile::KeptPartFile(QString path) : path_(std::move(path)) {}

KeptPartFile::~KeptPartFile() {
    if (descriptor_ >= 0) {
        try {
            flush();
        } catch (const Error&) {
            // What is on disk is still the answer's first bytes; the next run goes on from there.
        }
        ::close(descriptor_);
    }
}

uint64_t KeptPartFile::existingSize(const QString& path) {
    struct stat status {};
    if (lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return uint64_t(status.st_size);
}

void KeptPartFile::create() {
    const QByteArray encoded = QFile::encodeName(path_);
    // Whatever is there (an old part file, a link someone left) goes; O_EXCL then refuses to
    // follow a link made in between.
    if (unlink(encoded.constData()) != 0 && errno != ENOENT)
        fail(kCannotCreate, errno, path_);
    open(O_WRONLY | O_CREAT | O_EXCL);
    size_ = 0;
}

void KeptPartFile::resume() {
    open(O_WRONLY | O_APPEND | O_NOFOLLOW);
    struct stat status {};
    if (fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode))
        fail(kCannotCreate, EINVAL, path_);
    size_ = uint64_t(status.st_size);
}

void KeptPartFile::open(int flags) {
    if (path_.contains(QChar(0)))
        fail(kCannotCreate, EINVAL, path_);
    // Mode 0666 less the umask, as any new file gets.
    descriptor_ = ::open(QFile::encodeName(path_).constData(), flags | O_CLOEXEC, 0666);
    if (descriptor_ < 0)
        fail(kCannotCreate, errno, path_);
    buffer_.resize(kBufferSize);
}

void KeptPartFile::append(const char* data, size_t size) {
    size_ += size;
    // A large piece goes out as it is: the buffer is for the small ones.
    if (buffered_ == 0 && size >= kBufferSize / 4)
        return writeAll(data, size);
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

void KeptPartFile::flush() {
    const size_t buffered = std::exchange(buffered_, 0);
    writeAll(buffer_.data(), buffered);
}

void KeptPartFile::writeAll(const char* data, size_t size) {
    // What did not go out is lost to this file: the next run goes on from what is on disk.
    if (const int error = WriteAll(descriptor_, data, size))
        fail(kCannotWrite, error, path_);
}

void KeptPartFile::close() {
    if (descriptor_ < 0)
        return;
    flush();
    std::vector<char>().swap(buffer_); // a run holds many ended files
    const int descriptor = std::exchange(descriptor_, -1);
    // A failed close can be the first word of a failed write (network file systems).
    if (::close(descriptor) != 0)
        fail(kCannotWrite, errno, path_);
}

// A new file is not synced, as curl and wget do not: a sync per file cost a run of 64 files of
// 16 MiB a third of its time, and after a power cut the same command fetches it anew. A file that
// replaces another reaches the disk before its name does, so the old one is never lost.
void KeptPartFile::placeAt(const QString& target) {
    close();
    const QByteArray encodedTarget = QFile::encodeName(target);
    struct stat existing {};
    const bool replaces = lstat(encodedTarget.constData(), &existing) == 0;
    if (replaces)
        SyncFile(path_);
    if (rename(QFile::encodeName(path_).constData(), encodedTarget.constData()) != 0)
        fail(kCannotWrite, errno, target);
    if (replaces)
        SyncFolderOf(target);
}

void KeptPartFile::SyncFile(const QString& path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        fail(kCannotWrite, errno, path);
    const bool synced = fdatasync(descriptor) == 0;
    const int error = errno;
    ::close(descriptor);
    if (!synced)
        fail(kCannotWrite, error, path);
}

void KeptPartFile::remove() {
    if (descriptor_ >= 0)
        ::close(std::exchange(descriptor_, -1));
    buffered_ = 0;
    std::vector<char>().swap(buffer_);
    unlink(QFile::encodeName(path_).constData());
}

void KeptPartFile::fail(const char* message, int error, const QString& path) {
    const QString shown =
        QDir::toNativeSeparators(path).replace(QChar(0), QChar::ReplacementCharacter);
    throw Error(QString::fromUtf8(message)
                    .arg(shown, QString::fromStdString(std::generic_category().message(error)))
                    .toStdString());
}
