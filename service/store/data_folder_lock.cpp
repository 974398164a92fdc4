#include "data_folder_lock.h"

#include "filled_text.h"
#include "store_error.h"
#include "store_texts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace orvanta::service {

namespace {

constexpr const char* kLockFileName = "lock";

[[noreturn]] void Fail(const std::filesystem::path& folder, const std::string& why) {
    throw StoreError(StoreFailureKind::Failed,
                     Filled(store_texts::DataFolderUnusable, folder.string(), why));
}

std::string Reason(int error) {
    if (error == EROFS)
        return std::string(store_texts::ReadOnlyFileSystem);
    if (error == EACCES || error == EPERM)
        return std::string(store_texts::ReadOnlyForUser);
    return Filled(store_texts::CannotBeUsed, std::strerror(error));
}

std::string HolderOf(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, got > 0 ? std::size_t(got) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    return pid.empty() ? "another process" : "process " + pid;
}

} // namespace

DataFolderLock::DataFolderLock(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::create_directories(folder, error))
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    if (error)
        Fail(folder, Reason(error.value()));
    const std::filesystem::path path = folder / kLockFileName;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        Fail(folder, Reason(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        const std::string holder = why == EWOULDBLOCK ? HolderOf(fd_) : std::string();
        ::close(fd_);
        fd_ = -1;
        if (why == EWOULDBLOCK)
            Fail(folder, Filled(store_texts::HeldByAnother, holder));
        Fail(folder, Reason(why));
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) < 0) {
        const int why = errno;
        ::close(fd_);
        fd_ = -1;
        Fail(folder, Reason(why));
    }
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace orvanta::service
