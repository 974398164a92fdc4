#include "shared_resumable_uploads.h"

#include "filled_text.h"
#include "random_text.h"
#include "s3_blob_store.h"
#include "s3_upload.h"
#include "saved_sha256.h"
#include "store_texts.h"

#include <algorithm>
#include <cstdio>
#include <future>

namespace orvanta::service {

namespace {

using Clock = std::chrono::system_clock;

constexpr std::size_t kUploadIdLength = 32;
// A multipart upload is aborted by the bucket's lifecycle rule this long after it began, so an
// unfinished upload expires no later.
constexpr auto kMultipartLifetime = std::chrono::hours(24) * kS3AbortAfterDays;

std::int64_t Milliseconds(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

Clock::time_point TimeOf(std::int64_t milliseconds) {
    return Clock::time_point(std::chrono::milliseconds(milliseconds));
}

std::int64_t Now() {
    return Milliseconds(Clock::now());
}

// A part sent: what recording it takes.
struct SentPart {
    int number = 0;
    std::string tag;
    std::uint64_t end = 0; // of the bytes in parts, with this one
    std::string partsHash; // the hash state there
};

// Parts are numbered by where they start: a part sent again, after a checksum that did not match
// or by a claim that took over, replaces the one sent before under its number. (The gateway
// refuses a completion that leaves out a part it holds.) The bytes of a superseded claim's part
// are the same file's at the same place, so whichever lands last is the same part.
int PartNumber(std::uint64_t start) {
    return int(start / kS3PartSize) + 1;
}

SavedSha256 PartsHash(const ResumableRow& row) {
    auto hash = SavedSha256::Restored(row.partsHash);
    if (!hash)
        throw StoreError(StoreFailureKind::Unavailable,
                         Filled(store_texts::HashStateDamaged, row.id));
    return *hash;
}

} // namespace

// A PATCH's hold on an upload of every node. Its bytes fill a part in memory, which goes to the
// object store once full while the next fills; bytes that fill no part go to the database when
// the claim settles.
class SharedPatchClaim final : public PatchClaim {
public:
    SharedPatchClaim(SharedResumableUploads& book, ResumableRow row, std::string pieces,
                     Counting counting);
    ~SharedPatchClaim() override;

    Appended append(std::string_view bytes) override;
    void keep() override;
    void drop() override;
    ResumableState settle() override;

private:
    std::uint64_t appended() const { return partsEnd_ + part_.size(); }
    // Waits for the part on its way; raises what its sending raised.
    void awaitPart();
    void sendPart();
    // What counts and is not yet recorded goes to the database, unless superseded.
    void recordTail();
    void store();
    ResumableState standing();

    SharedResumableUploads& book_;
    ResumableRow row_;
    const Counting counting_;
    const std::string key_;
    std::string part_;                 // the bytes from partsEnd_ on
    std::uint64_t partsEnd_;           // of the bytes given to parts, the one on its way included
    SavedSha256 hash_;                 // of the bytes before partsEnd_
    std::uint64_t durable_;            // the offset as recorded
    std::uint64_t pending_ = 0;        // appended under a checksum, not yet kept
    std::vector<SentPart> unrecorded_; // sent under a checksum, not yet kept
    std::future<std::optional<SentPart>> sending_; // nothing when superseded
    std::string sendingPart_;                      // its bytes, alive until sent
    bool superseded_ = false;
    bool dropped_ = false;
};

SharedPatchClaim::SharedPatchClaim(SharedResumableUploads& book, ResumableRow row,
                                   std::string pieces, Counting counting)
    : book_(book), row_(std::move(row)), counting_(counting), key_(S3BlobStore::KeyOf(row_.fileId)),
      part_(std::move(pieces)), partsEnd_(row_.partsEnd), hash_(PartsHash(row_)),
      durable_(row_.offset) {
    part_.reserve(kS3PartSize);
}

SharedPatchClaim::~SharedPatchClaim() {
    try {
        recordTail();
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "Resumable upload not recorded: %s\n", fault.what());
    }
}

PatchClaim::Appended SharedPatchClaim::append(std::string_view bytes) {
    if (superseded_ || dropped_)
        return Appended::Superseded;
    if (bytes.size() > row_.length - appended())
        return Appended::PastLength;
    while (!bytes.empty()) {
        const std::size_t taken = std::min(bytes.size(), kS3PartSize - part_.size());
        part_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (counting_ == Counting::WhenKept)
            pending_ += taken;
        // The last part waits for the completion, which sends it.
        if (part_.size() == kS3PartSize && appended() < row_.length)
            sendPart();
        if (superseded_)
            return Appended::Superseded;
    }
    return Appended::Taken;
}

void SharedPatchClaim::awaitPart() {
    if (!sending_.valid())
        return;
    const std::optional<SentPart> sent = sending_.get();
    if (!sent) {
        superseded_ = true;
        return;
    }
    if (counting_ == Counting::AtOnce)
        durable_ = std::max(durable_, sent->end);
    else
        unrecorded_.push_back(*sent);
}

// The part goes out on a thread of its own, so that the next one is received meanwhile; bytes
// that count at once are recorded as soon as the store has them.
void SharedPatchClaim::sendPart() {
    awaitPart();
    if (superseded_)
        return;
    sendingPart_.swap(part_);
    part_.clear();
    part_.reserve(kS3PartSize);
    SentPart sent{PartNumber(partsEnd_), {}, partsEnd_ + sendingPart_.size(), {}};
    hash_.update(sendingPart_);
    partsEnd_ = sent.end;
    sent.partsHash = hash_.saved();
    const bool record = counting_ == Counting::AtOnce;
    sending_ = std::async(std::launch::async, [this, sent, record]() mutable {
        sent.tag = book_.bucket_.putPart(key_, row_.multipartId, sent.number, sendingPart_);
        if (record && !book_.rows_.recordPart(row_.id, row_.claim, sent.number, sent.tag, sent.end,
                                              sent.partsHash, Now()))
            return std::optional<SentPart>();
        return std::optional<SentPart>(sent);
    });
}

void SharedPatchClaim::keep() {
    pending_ = 0;
    awaitPart();
    for (const SentPart& sent : unrecorded_) {
        if (superseded_)
            break;
        if (book_.rows_.recordPart(row_.id, row_.claim, sent.number, sent.tag, sent.end,
                                   sent.partsHash, Now()))
            durable_ = sent.end;
        else
            superseded_ = true;
    }
    unrecorded_.clear();
}

void SharedPatchClaim::drop() {
    dropped_ = true;
    try {
        awaitPart();
    } catch (const StoreError&) {
        // Nothing of it was to be kept.
    }
    unrecorded_.clear();
}

void SharedPatchClaim::recordTail() {
    if (dropped_ || superseded_)
        return;
    awaitPart();
    // Bytes under a checksum that never ended count for nothing, and none count past a part
    // that did not reach the store.
    if (pending_ > 0 || superseded_ || durable_ < partsEnd_ || appended() <= durable_)
        return;
    const std::string_view piece = std::string_view(part_).substr(durable_ - partsEnd_);
    if (!book_.rows_.recordPiece(row_.id, row_.claim, durable_, piece, Now())) {
        superseded_ = true;
        return;
    }
    durable_ = appended();
}

ResumableState SharedPatchClaim::settle() {
    if (!dropped_ && !superseded_ && pending_ == 0) {
        awaitPart();
        if (!superseded_ && appended() == row_.length && !row_.stored)
            store();
    }
    recordTail();
    return standing();
}

// The last part goes, the multipart upload is completed, and then the file's row is written
// with the upload's mark in one transaction: a download finds the file only then.
void SharedPatchClaim::store() {
    S3Client& bucket = book_.bucket_;
    if (row_.multipartId.empty()) {
        bucket.put(key_, part_);
    } else {
        std::vector<S3Part> parts;
        for (auto& [number, tag] : book_.rows_.parts(row_.id))
            parts.push_back({number, std::move(tag)});
        if (!part_.empty()) {
            const int number = PartNumber(partsEnd_);
            parts.push_back({number, bucket.putPart(key_, row_.multipartId, number, part_)});
        }
        try {
            bucket.completeMultipart(key_, row_.multipartId, parts);
        } catch (const StoreError& error) {
            // Completed by an earlier request whose row was not written.
            if (error.kind() != StoreFailureKind::NoSuchUpload || !bucket.exists(key_))
                throw;
        }
    }
    SavedSha256 whole = hash_;
    whole.update(part_);
    const NewFile file = DescribeNewFile(row_.fileId, row_.name, row_.length, whole.hexDigest());
    if (!book_.rows_.complete(row_.id, row_.claim, file.row, Now())) {
        superseded_ = true;
        return;
    }
    row_.stored = true;
    durable_ = row_.length;
}

ResumableState SharedPatchClaim::standing() {
    if (superseded_) {
        if (auto state = book_.find(row_.id))
            return *state;
    }
    ResumableRow row = row_;
    row.offset = durable_;
    row.activeAt = Now();
    return book_.stateOf(row);
}

SharedResumableUploads::SharedResumableUploads(PostgresDatabase& database, const S3Settings& bucket,
                                               FileStore& store, std::chrono::milliseconds expiry)
    : rows_(database), bucket_(bucket), store_(store), expiry_(expiry) {}

std::pair<std::int64_t, std::int64_t> SharedResumableUploads::alive() const {
    const Clock::time_point now = Clock::now();
    return {Milliseconds(now - expiry_), Milliseconds(now - kMultipartLifetime)};
}

ResumableState SharedResumableUploads::stateOf(const ResumableRow& row) const {
    ResumableState state{{row.length, row.name, row.metadata}, row.offset, {}, std::nullopt};
    state.expires = TimeOf(row.activeAt) + expiry_;
    if (row.stored)
        state.stored = StoredFile{row.fileId, {}, row.name, row.length};
    else
        state.expires = std::min(state.expires, TimeOf(row.createdAt) + kMultipartLifetime);
    return state;
}

std::string SharedResumableUploads::create(const ResumableFacts& facts) {
    ResumableRow row;
    row.id = RandomAlphanumeric(kUploadIdLength);
    row.length = facts.length;
    row.name = facts.name;
    row.metadata = facts.metadata;
    row.fileId = store_.freshId();
    row.partsHash = SavedSha256().saved();
    row.createdAt = Now();
    // Begun at once, so that the lifecycle rule counts from no later than the creation.
    if (facts.length > kS3PartSize)
        row.multipartId = bucket_.startMultipart(S3BlobStore::KeyOf(row.fileId));
    try {
        rows_.create(row);
    } catch (...) {
        abandon({row.fileId, row.multipartId, false});
        throw;
    }
    return row.id;
}

std::optional<ResumableState> SharedResumableUploads::find(std::string_view id) {
    const auto [activeSince, createdSince] = alive();
    const auto row = rows_.find(id, activeSince, createdSince);
    if (!row)
        return std::nullopt;
    return stateOf(*row);
}

std::unique_ptr<PatchClaim> SharedResumableUploads::claim(std::string_view id, std::uint64_t offset,
                                                          PatchClaim::Counting counting) {
    const auto [activeSince, createdSince] = alive();
    auto claimed = rows_.claim(id, offset, activeSince, createdSince, Now());
    if (!claimed)
        return nullptr;
    return std::make_unique<SharedPatchClaim>(*this, std::move(claimed->first),
                                              std::move(claimed->second), counting);
}

bool SharedResumableUploads::end(std::string_view id) {
    const auto removed = rows_.remove(id);
    if (!removed)
        return false;
    if (removed->stored)
        store_.remove(removed->fileId);
    else
        abandon(*removed);
    return true;
}

std::size_t SharedResumableUploads::removeExpired() {
    const auto [activeSince, createdSince] = alive();
    std::size_t unfinished = 0;
    for (const RemovedUpload& removed : rows_.removeExpired(activeSince, createdSince)) {
        if (removed.stored)
            continue;
        abandon(removed);
        ++unfinished;
    }
    return unfinished;
}

// Row first, then the parts: should the store not answer, its lifecycle rule takes them.
void SharedResumableUploads::abandon(const RemovedUpload& upload) {
    if (upload.multipartId.empty())
        return;
    try {
        bucket_.abortMultipart(S3BlobStore::KeyOf(upload.fileId), upload.multipartId);
    } catch (const StoreError& error) {
        std::fprintf(stderr, "Left for the lifecycle rule: %s\n", error.what());
    }
}

} // namespace orvanta::service
