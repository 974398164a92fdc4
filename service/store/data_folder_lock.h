#pragma once

#include <filesystem>

namespace orvanta::service {

// Holds the data folder for this process alone, with flock on a lock file inside it that names
// the holder's process id. Released when it goes, or when the process ends however it ends.
class DataFolderLock {
public:
    // Creates the folder when needed (private to this user). Raises StoreError naming
    // the folder when it cannot be made or written, or when another process holds it.
    explicit DataFolderLock(const std::filesystem::path& folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace orvanta::service
