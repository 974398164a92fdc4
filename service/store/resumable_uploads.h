#pragma once

#include "file_descriptor.h"
#include "file_store.h"
#include "sha256.h"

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

// What a resumable upload is, fixed when it is created.
struct ResumableFacts {
    std::uint64_t length = 0;
    std::string name;     // the name it will be stored under
    std::string metadata; // Upload-Metadata as sent, given back on HEAD
};

// Where an upload stands.
struct ResumableState {
    ResumableFacts facts;
    std::uint64_t offset = 0;
    std::chrono::system_clock::time_point expires;
    std::optional<StoredFile> stored; // once complete: the file in the store
};

class ResumableUploads;
class ResumableUpload;

// One PATCH's hold on an upload. The bytes it appends count at once, or, for a body under a
// checksum, only once kept. A later claim on the same upload supersedes this one: its further
// bytes are refused, so that a client that lost its connection can go on over a new one while
// the old is not yet known to be gone. When it goes, bytes not kept are dropped and what counts
// is made durable.
class PatchClaim {
public:
    enum class Counting { AtOnce, WhenKept };
    enum class Appended { Taken, Superseded, PastLength };

    ~PatchClaim();
    PatchClaim(const PatchClaim&) = delete;
    PatchClaim& operator=(const PatchClaim&) = delete;

    Appended append(std::string_view bytes);
    // The bytes under the checksum count from now on.
    void keep();
    // The bytes under the checksum are dropped.
    void drop();
    // Drops what was not kept and makes what counts durable, as going does: before an answer
    // tells the offset.
    void settle();

private:
    friend class ResumableUpload;
    PatchClaim(std::shared_ptr<ResumableUpload> upload, std::uint64_t generation, Counting counting,
               FileDescriptor part);

    std::shared_ptr<ResumableUpload> upload_;
    const std::uint64_t generation_;
    const Counting counting_;
    FileDescriptor part_;
    std::uint64_t pending_ = 0; // appended, not yet kept
    std::uint64_t writtenBack_; // of the part file, write-back started up to here
};

// One upload in progress or just completed, shared by the requests on it.
class ResumableUpload : public std::enable_shared_from_this<ResumableUpload> {
public:
    ResumableState state() const;
    // Nothing when the upload is complete, or `offset` is not its offset.
    std::unique_ptr<PatchClaim> claim(std::uint64_t offset, PatchClaim::Counting counting);

private:
    friend class PatchClaim;
    friend class ResumableUploads;
    ResumableUpload(ResumableUploads& book, std::string id, ResumableFacts facts,
                    std::uint64_t offset, std::chrono::system_clock::time_point activeAt);

    std::filesystem::path file(std::string_view suffix) const;
    void checkpoint(FileDescriptor& part);
    void record(std::uint64_t offset);
    void hashUpTo(std::uint64_t end, const FileDescriptor& part);

    ResumableUploads& book_;
    const std::string id_;
    const ResumableFacts facts_;
    mutable std::mutex mutex_;
    std::uint64_t offset_;    // bytes that count
    std::uint64_t durable_;   // of which are synced, and recorded in the offset file
    std::uint64_t syncAsked_; // a background sync was asked for up to here
    std::uint64_t generation_ = 0;
    Sha256 hash_; // of the bytes before hashed_
    std::uint64_t hashed_ = 0;
    std::chrono::system_clock::time_point activeAt_;
    std::optional<StoredFile> stored_;
    bool gone_ = false; // ended or expired
};

// The resumable uploads of this node, in a folder of the data folder: for each, its bytes so far
// (ID.part), what it is (ID.info), how many bytes are on disk for sure (ID.offset), and once
// stored, its stored file's id and name (ID.done). A completed upload is stored in the file store
// as a form upload is, by moving its file there.
class ResumableUploads {
public:
    // Takes up the uploads an earlier run left; `expiry` is how long one is kept after its last
    // byte arrived.
    ResumableUploads(const std::filesystem::path& dataDir, FileStore& store,
                     std::chrono::milliseconds expiry);
    ~ResumableUploads();
    ResumableUploads(const ResumableUploads&) = delete;
    ResumableUploads& operator=(const ResumableUploads&) = delete;

    std::string create(const ResumableFacts& facts);
    // Nothing when unknown, ended or expired.
    std::shared_ptr<ResumableUpload> find(std::string_view id);
    // Stores a complete upload as a form upload is stored (once: again, the same file).
    StoredFile complete(ResumableUpload& upload);
    // Ends an upload; a completed one takes its stored file with it. False when unknown.
    bool end(std::string_view id);
    // Forgets the uploads whose time ran out (the stored files of completed ones stay); how many
    // of them were unfinished.
    std::size_t removeExpired();

private:
    friend class ResumableUpload;
    friend class PatchClaim;
    void load(const std::string& id);
    void forget(ResumableUpload& upload);
    // Syncs an upload's part file and records its offset on a thread of its own, so that a
    // receiving connection does not wait for the disk.
    void askForSync(const std::shared_ptr<ResumableUpload>& upload);
    void syncUntilStopped();

    const std::filesystem::path folder_;
    FileStore& store_;
    const std::chrono::milliseconds expiry_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ResumableUpload>, std::less<>> uploads_;
    std::mutex syncMutex_;
    std::condition_variable syncWake_;
    std::vector<std::weak_ptr<ResumableUpload>> toSync_;
    bool stopping_ = false;
    std::thread syncer_;
};

} // namespace orvanta::service
