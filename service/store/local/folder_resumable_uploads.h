#pragma once

#include "file_descriptor.h"
#include "file_store.h"
#include "gathered_writes.h"
#include "resumable_uploads.h"
#include "sha256.h"
#include "work_threads.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvanta::service {

class FolderResumableUploads;
class FolderUpload;

// A PATCH's hold on an upload of the data folder: its bytes written to the part file, gathered to
// larger writes. Bytes count as they come; whatever reads the part file or records the offset has
// the gathered ones written first.
class FolderPatchClaim final : public PatchClaim {
public:
    ~FolderPatchClaim() override;

    Appended append(std::string_view bytes) override;
    void keep() override;
    void drop() override;
    ResumableState settle() override;

private:
    friend class FolderUpload;
    FolderPatchClaim(std::shared_ptr<FolderUpload> upload, std::uint64_t generation,
                     Counting counting, std::shared_ptr<FileDescriptor> part);
    // Drops what was not kept and makes what counts durable.
    void makeDurable();
    void dropPending();

    std::shared_ptr<FolderUpload> upload_;
    const std::uint64_t generation_;
    const Counting counting_;
    std::uint64_t pending_ = 0; // appended, not yet kept
    GatheredWrites part_;       // from the upload's offset on
};

// One upload in progress or just completed, shared by the requests on it.
class FolderUpload : public std::enable_shared_from_this<FolderUpload> {
public:
    ResumableState state() const;
    // Nothing when the upload is complete, or `offset` is not its offset.
    std::unique_ptr<FolderPatchClaim> claim(std::uint64_t offset, PatchClaim::Counting counting);

private:
    friend class FolderPatchClaim;
    friend class FolderResumableUploads;
    FolderUpload(FolderResumableUploads& book, std::string id, ResumableFacts facts,
                 std::uint64_t offset, std::chrono::system_clock::time_point activeAt);

    std::filesystem::path file(std::string_view suffix) const;
    // Under mutex_: what the latest claim gathered goes to the part file.
    void handGathered();
    void checkpoint(FileDescriptor& part);
    void record(std::uint64_t offset);
    void writeRecord(std::uint64_t offset) const;
    void hashUpTo(std::uint64_t end, const FileDescriptor& part);

    FolderResumableUploads& book_;
    const std::string id_;
    const ResumableFacts facts_;
    // Held while the offset file is written, taken before mutex_: the writes of a PATCH's end
    // and of the syncer in turn, so that the file never goes back.
    std::mutex recordMutex_;
    mutable std::mutex mutex_;
    std::uint64_t offset_;    // bytes that count
    std::uint64_t durable_;   // of which are synced, and recorded in the offset file
    std::uint64_t syncAsked_; // a background sync was asked for up to here
    std::uint64_t generation_ = 0;
    Sha256 hash_; // of the bytes before hashed_
    std::uint64_t hashed_ = 0;
    std::chrono::system_clock::time_point activeAt_;
    FolderPatchClaim* latest_ = nullptr; // the claim taking bytes, while it lasts
    std::optional<StoredFile> stored_;
    bool gone_ = false; // ended or expired
};

// The resumable uploads of this node, in a folder of the data folder: for each, its bytes so far
// (ID.part), what it is (ID.info), how many bytes are on disk for sure (ID.offset), and once
// stored, its stored file's id and name (ID.done). A completed upload is stored in the file store
// as a form upload is, by moving its file there.
class FolderResumableUploads final : public ResumableUploads {
public:
    // Takes up the uploads an earlier run left; `expiry` is how long one is kept after its last
    // byte arrived.
    FolderResumableUploads(const std::filesystem::path& dataDir, FileStore& store,
                           std::chrono::milliseconds expiry);
    ~FolderResumableUploads() override;
    FolderResumableUploads(const FolderResumableUploads&) = delete;
    FolderResumableUploads& operator=(const FolderResumableUploads&) = delete;

    std::unique_ptr<Pending<std::string>> create(const ResumableFacts& facts) override;
    std::unique_ptr<Pending<std::optional<ResumableState>>> find(std::string_view id) override;
    std::unique_ptr<Pending<std::unique_ptr<PatchClaim>>>
    claim(std::string_view id, std::uint64_t offset, PatchClaim::Counting counting) override;
    std::unique_ptr<Pending<bool>> end(std::string_view id) override;
    std::size_t removeExpired() override;

private:
    friend class FolderUpload;
    friend class FolderPatchClaim;
    std::shared_ptr<FolderUpload> upload(std::string_view id);
    // Stores a complete upload as a form upload is stored (once: again, the same file).
    StoredFile complete(FolderUpload& upload);
    void load(const std::string& id);
    void forget(FolderUpload& upload);
    // Syncs an upload's part file and records its offset on a thread of its own, so that a
    // receiving connection does not wait for the disk.
    void askForSync(const std::shared_ptr<FolderUpload>& upload);
    void syncUntilStopped();

    const std::filesystem::path folder_;
    FileStore& store_;
    const std::chrono::milliseconds expiry_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<FolderUpload>, std::less<>> uploads_;
    std::mutex syncMutex_;
    std::condition_variable syncWake_;
    std::vector<std::weak_ptr<FolderUpload>> toSync_;
    bool stopping_ = false;
    std::thread syncer_;
    WorkThreads writeBack_;
};

} // namespace orvanta::service
