#pragma once

#include "data_folder_lock.h"
#include "file_descriptor.h"
#include "file_index.h"
#include "sha256.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::service {

// A file being received. Its temporary file is removed when it goes, unless it was committed.
class PendingFile {
public:
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void write(std::string_view bytes);
    std::uint64_t size() const { return size_; }

private:
    friend class FileStore;
    explicit PendingFile(std::filesystem::path temporary);
    void flush();

    std::filesystem::path temporary_;
    FileDescriptor file_;
    Sha256 hash_;
    std::string buffer_;
    std::uint64_t size_ = 0;
    std::uint64_t written_ = 0;     // handed to the file
    std::uint64_t writtenBack_ = 0; // of which write-back was started
};

// What the uploader learns of a file just stored.
struct StoredFile {
    std::string id;
    std::string deleteKey;
    std::string name;
    std::uint64_t size = 0;
};

struct DownloadFile {
    std::shared_ptr<const FileDescriptor> file;
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex
    std::string name;
};

// The data folder: stored files named by their ids, the index beside them. A file appears under
// its id only when it is complete, and is in the index only once it is there.
class FileStore {
public:
    // Locks the folder (creating it when needed), then removes what an interrupted run left
    // behind: no other process writes there while the lock is held.
    explicit FileStore(const std::filesystem::path& dataDir);

    std::unique_ptr<PendingFile> receive();
    StoredFile commit(std::unique_ptr<PendingFile> file, const std::string& name);
    // Nothing when the id is unknown or the name is not the one it was stored under. Counts as a
    // download for the file's expiry.
    std::optional<DownloadFile> openForDownload(std::string_view id, std::string_view name);
    // Takes a stored file away again.
    void remove(const std::string& id);
    // Removes the files last downloaded (or uploaded, if never downloaded) longer than `age` ago.
    std::size_t removeExpired(std::chrono::milliseconds age);
    std::size_t count() const;

private:
    void removeLeftovers();
    std::filesystem::path pathOf(std::string_view id) const;

    DataFolderLock lock_;
    std::filesystem::path folder_;
    FileIndex index_;
    std::mutex commitMutex_;
};

} // namespace orvanta::service
