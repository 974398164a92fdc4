#pragma once

#include "awaited.h"
#include "blob_store.h"
#include "data_folder_lock.h"
#include "file_catalog.h"
#include "sha256.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvanta::service {

// A file being received. What was written of it is dropped when it goes, unless it was committed.
class PendingFile {
public:
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    void write(std::string_view bytes);
    // As its blob writer's: true while the file cannot take more bytes yet.
    bool waits(std::uint64_t mostToCome, const Wake& wake) {
        return writer_->waits(mostToCome, wake);
    }
    // All bytes are in: the file is no longer held open.
    void close();
    // Another file of the upload follows: what is held in memory goes to the store now.
    void flush() { writer_->flush(); }
    std::uint64_t size() const { return size_; }

private:
    friend class FileStore;
    PendingFile(std::string id, std::unique_ptr<BlobWriter> writer);

    const std::string id_;
    std::unique_ptr<BlobWriter> writer_;
    Sha256 hash_;
    std::uint64_t size_ = 0;
};

// A file received and the name it is to be stored under.
struct ReceivedFile {
    std::unique_ptr<PendingFile> file;
    std::string name;
};

// What the uploader learns of a file just stored.
struct StoredFile {
    std::string id;
    std::string deleteKey;
    std::string name;
    std::uint64_t size = 0;
};

// A file about to be stored: what its uploader learns, and its index row.
struct NewFile {
    StoredFile stored;
    IndexRow row;
};
// With a fresh delete key, uploaded now.
NewFile DescribeNewFile(const std::string& id, const std::string& name, std::uint64_t size,
                        const std::string& sha256);

struct DownloadFile {
    BlobSource source;
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex
    std::string name;
};

// What one sweep took away.
struct SweepTally {
    std::size_t expired = 0;
    std::size_t unindexed = 0; // files of a shared store whose row never came
};

// The stored files: their bytes in a blob store, their rows in a catalog. A file is in the
// catalog only once its bytes are complete, and leaves the catalog before its bytes go.
class FileStore {
public:
    // `lock` holds the data folder when anything lives there. What writers of an earlier run left
    // unfinished in a store of this process alone is removed; files of a shared store without a
    // row go in a sweep once older than `unindexedGrace`, since another node may be about to
    // write their row. A sweep takes `sweepBatch` files at a time: listed, asked of the catalog,
    // removed.
    FileStore(std::unique_ptr<DataFolderLock> lock, std::unique_ptr<BlobStore> blobs,
              std::unique_ptr<FileCatalog> catalog, std::chrono::milliseconds unindexedGrace,
              std::size_t sweepBatch);
    // Waits for the commits and look-ups still under way: their answers come on the loops of
    // the blob store and the catalog, which go with this.
    ~FileStore();

    // Under a fresh id, which commit() checks before anything shows under it.
    std::unique_ptr<PendingFile> receive();
    // An id no stored file has, for bytes that go to the blob store under it by another road.
    std::string freshId();
    // The same for a caller that must not wait, as findThen() of the catalog answers.
    void freshIdThen(Completion<std::string> then);
    // Stores the files of one upload, every one or none, with their syncs shared: the files, then
    // their folder, then the index in one transaction. When any of it fails, the bytes are
    // removed from the blob store directly, as the catalog may be what failed; a commit whose
    // answer was lost is read back from the catalog first. Raises what failed.
    // An id that a stored file has already fails the commit (Refused) before any bytes show.
    std::vector<StoredFile> commit(std::vector<ReceivedFile> files);
    // The same for a caller that must not wait: each step on the loops of the blob store and
    // the catalog where they have them, `then` on the thread of the last answer.
    void commitThen(std::vector<ReceivedFile> files, Completion<std::vector<StoredFile>> then);
    // Stores a complete file of this machine, whose size and SHA-256 (lower-case hex) are known,
    // as commit() stores a received one. The file is gone afterwards.
    StoredFile adopt(const std::filesystem::path& complete, const std::string& name,
                     std::uint64_t size, const std::string& sha256);
    // Nothing when the id is unknown or the name is not the one it was stored under. Counts as a
    // download for the file's expiry; the time is kept here until writeDownloadTimes(), so that a
    // download writes nothing (and a full disk or a slow database fails none).
    std::optional<DownloadFile> openForDownload(std::string_view id, std::string_view name);
    void openForDownloadThen(std::string id, std::string name,
                             Completion<std::optional<DownloadFile>> then);
    // Writes the download times kept since the last call to the catalog in one go. When the
    // catalog cannot take them, they are kept for the next call and the failure raised.
    void writeDownloadTimes();
    // Takes a stored file away again.
    void remove(const std::string& id);
    // Removes the files last downloaded (or uploaded, if never downloaded) longer than `age` ago,
    // unless another node is sweeping the same catalog right now. The download times kept are
    // written first; when they cannot be, nothing is removed.
    SweepTally removeExpired(std::chrono::milliseconds age);
    std::size_t count() const;
    // A full store is remembered for a while: uploads are refused at once meanwhile, rather than
    // each waiting for the store to stall.
    void noteFull();
    bool seemsFull() const;
    // Raises StoreError naming the peer that does not answer now: the blob store or the
    // catalog.
    void check();
    // For a store and catalog this process alone uses: removes stored files that never reached
    // the catalog and rows whose file is gone, as an interrupted run leaves them.
    void removeLeftovers();

private:
    struct Commit;
    // Held by each call under way on a loop.
    class Flight {
    public:
        explicit Flight(FileStore& store);
        ~Flight();
        Flight(const Flight&) = delete;
        Flight& operator=(const Flight&) = delete;

    private:
        FileStore& store_;
    };
    std::optional<DownloadFile> opened(const std::optional<IndexRow>& row, std::string_view name);
    std::size_t removeBlobs(const std::vector<std::string>& ids);
    std::size_t removeUnindexed(const std::vector<BlobEntry>& page, std::int64_t writtenBefore);
    StoredFile index(const std::string& id, const std::string& name, std::uint64_t size,
                     const std::string& sha256);

    std::unique_ptr<DataFolderLock> lock_;
    std::unique_ptr<BlobStore> blobs_;
    std::unique_ptr<FileCatalog> catalog_;
    const std::chrono::milliseconds unindexedGrace_;
    const std::size_t sweepBatch_;
    std::mutex downloadsMutex_;
    std::unordered_map<std::string, std::int64_t> downloads_; // id, latest time not yet written
    std::atomic<std::chrono::steady_clock::rep> fullUntil_{0};
    std::mutex flightsMutex_;
    std::condition_variable landed_;
    std::size_t flights_ = 0;
};

} // namespace orvanta::service
