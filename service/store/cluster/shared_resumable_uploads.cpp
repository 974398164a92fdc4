#include "shared_resumable_uploads.h"

#include "awaited.h"
#include "filled_text.h"
#include "page_buffer.h"
#include "random_text.h"
#include "s3_upload.h"
#include "saved_sha256.h"
#include "store_texts.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace orvanta::service {

namespace {

using Clock = std::chrono::system_clock;

constexpr std::size_t kUploadIdLength = 32;
// What a PATCH reads of its next part while one is on its way: all of it but room for a piece of
// the body, so that the next part goes out as soon as the store has taken the one before (with a
// lead of one MiB, the store waited for each part's last seven, and a large upload took a fifth
// longer).
constexpr std::size_t kPatchLead = kS3PartSize - kS3PartLead;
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

// What a request asked, given by a completion from whatever thread the answer arrived on.
template <typename T> class Later final : public Pending<T> {
public:
    Later() : awaited_(std::make_shared<Awaited<T>>()) {}
    Completion<T> completion() { return awaited_->completion(); }
    bool waits(const Wake& wake) override { return awaited_->waits(wake); }
    T result() override { return awaited_->get(); }

private:
    std::shared_ptr<Awaited<T>> awaited_;
};

// Row first, then the bytes: should the store not answer, its lifecycle rule takes the parts of
// an unfinished upload, and the sweep the object of a stored one, which no row names any more.
// `done` is called once the store has answered.
void Abandon(S3Client& bucket, const RemovedUpload& upload, std::function<void()> done = {}) {
    if (!upload.stored && upload.multipartId.empty()) {
        if (done)
            done();
        return;
    }
    auto answered = [done = std::move(done), stored = upload.stored](std::exception_ptr failure,
                                                                     std::string) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Left for the %s: %s\n", stored ? "sweep" : "lifecycle rule",
                             error.what());
            }
        }
        if (done)
            done();
    };
    const std::string key = S3BlobStore::KeyOf(upload.fileId);
    if (upload.stored)
        bucket.removeThen(key, std::move(answered));
    else
        bucket.abortMultipartThen(key, upload.multipartId, std::move(answered));
}

ResumableState StateOf(const ResumableRow& row, std::chrono::milliseconds expiry) {
    ResumableState state{{row.length, row.name, row.metadata}, row.offset, {}, std::nullopt};
    state.expires = TimeOf(row.activeAt) + expiry;
    if (row.stored)
        state.stored = StoredFile{row.fileId, {}, row.name, row.length};
    else
        state.expires = std::min(state.expires, TimeOf(row.createdAt) + kMultipartLifetime);
    return state;
}

// What a claim uses of the uploads; copied, so that it may outlive them.
struct ClaimContext {
    ResumableRows rows;
    S3Client& bucket;
    UploadBudget& budget;
    std::chrono::milliseconds expiry;
    std::int64_t activeSince = 0;
    std::int64_t createdSince = 0;
};

} // namespace

// A PATCH's hold on an upload of every node. Its bytes fill a part in memory, which goes to the
// object store once full while the next fills; bytes that fill no part go to the database when
// the claim settles. Nothing in it waits: each answer of the store or the database takes the
// next step, on the thread it arrived on, and wakes the request; what is on its way when the
// request goes is seen through to the end all the same.
class SharedPatchClaim final : public PatchClaim {
public:
    SharedPatchClaim(ClaimContext context, ResumableRow row, const std::string& pieces,
                     Counting counting);
    ~SharedPatchClaim() override;

    bool waits(const Wake& wake) override;
    Appended append(std::string_view bytes) override;
    void keep() override;
    void drop() override;
    bool settling(const Wake& wake) override;
    ResumableState settle() override;

private:
    struct State;
    std::shared_ptr<State> state_; // shared with the answers on their way
};

struct SharedPatchClaim::State : std::enable_shared_from_this<State> {
    // Run once the lock is let go: the next request to a peer, or the request's wake.
    using Next = std::function<void()>;

    State(ClaimContext claimContext, ResumableRow claimed, Counting counting)
        : context(std::move(claimContext)), row(std::move(claimed)), counting(counting),
          key(S3BlobStore::KeyOf(row.fileId)), partsEnd(row.partsEnd), hash(PartsHash(row)),
          durable(row.offset) {}

    std::uint64_t appended() const { return partsEnd + part.size(); }
    bool busy() const { return onItsWay || recording || storing || asking; }

    // With the lock held, on the request's thread: the part's hashes are taken here and as its
    // bytes arrive, never on a loop's thread, where they would hold up every other transfer.
    void sendPart();
    // Room in the part that fills for the next bytes, once the share is granted.
    void makeRoom();
    void partSent(std::exception_ptr failure, SentPart sent);
    void partRecorded(std::exception_ptr failure, bool recorded, std::uint64_t end);
    Next recordNext();
    void stored(std::exception_ptr failure);
    void completeMultipart(std::vector<S3Part> parts);
    // An answer has come: the request goes on with its body, or the settling takes its next
    // step. With the lock held; what it returns is run once the lock is let go.
    Next answered();
    Next advance();
    Next startStoring();
    Next writeFileRow();
    Next settled();
    // A step's row answered, with the lock held: `take` reads its answer, unless it failed.
    void answeredRow(std::exception_ptr failure, const std::function<void()>& take);
    void counted(bool recorded, std::uint64_t end);
    // Runs `then` with the state locked, and what it gives after.
    template <typename Step> void locked(Step then) {
        Next next;
        {
            std::lock_guard lock(mutex);
            next = then();
        }
        if (next)
            next();
    }

    const ClaimContext context;
    ResumableRow row;
    const Counting counting;
    const std::string key;

    std::mutex mutex;
    PageBuffer part;                  // the bytes from partsEnd on
    bool partsKept = false;           // the parts fill buffers the budget keeps
    SavedSha256 partHash;             // of those, for the store's check, taken as they arrive
    PageBuffer sending;               // the part on its way
    std::uint64_t partsEnd;           // of the bytes given to parts, the one on its way included
    SavedSha256 hash;                 // of the bytes before partsEnd
    std::uint64_t durable;            // the offset as recorded
    std::uint64_t pending = 0;        // appended under a checksum, not yet kept
    std::vector<SentPart> unrecorded; // sent under a checksum, not yet kept
    std::deque<SentPart> toRecord;    // stored and counted at once, their rows not yet written
    bool recording = false;
    bool onItsWay = false; // a part, until stored
    bool storing = false;  // the last part and the completion
    bool asking = false;   // the database, while settling
    bool storeBegun = false;
    bool partsListed = false;
    std::vector<S3Part> listed; // the parts recorded, for the completion
    bool inBucket = false;      // the file is whole in the bucket
    bool concluded = false;     // the pieces or the file's row written
    bool refreshed = false;
    bool done = false;   // nothing more to do
    bool ending = false; // the body has ended, or the request gone
    bool gone = false;
    std::exception_ptr partFailure;      // of a part: no byte past it counts
    std::exception_ptr storeFailure;     // of the file's storing
    std::exception_ptr rowFailure;       // of the database, while settling
    std::optional<ResumableState> fresh; // where a superseded claim's upload stands now
    bool superseded = false;
    bool dropped = false;
    bool kept = false;
    std::unique_ptr<UploadBudget::Share> share;
    std::uint64_t shared = 0; // the share's bytes
    Wake waiting;             // of the request, held up by a peer or the budget
};

// A claim whose share covers a whole part fills its parts in buffers the budget keeps, whose pages
// are there already: a fresh mapping costs a page fault and a cleared page for every 4 KiB. The
// pages of a kept buffer were given to the system to take back when it was kept, so the claim
// holds only what it writes, its part and the lead of the next, as its share says. A smaller
// claim fills a fresh mapping, of which only what is written is resident.
void SharedPatchClaim::State::makeRoom() {
    if (partsKept)
        return;
    if (shared < kS3PartSize) {
        if (part.capacity() == 0)
            part = PageBuffer(kS3PartSize);
        return;
    }
    PageBuffer room = context.budget.partBuffer();
    room.append(part.view());
    part = std::move(room);
    partsKept = true;
}

void SharedPatchClaim::State::sendPart() {
    sending = std::exchange(part, context.budget.partBuffer());
    const std::string sendingHash = std::exchange(partHash, SavedSha256()).hexDigest();
    SentPart sent{PartNumber(partsEnd), {}, partsEnd + sending.size(), {}};
    hash.update(sending.view());
    partsEnd = sent.end;
    sent.partsHash = hash.saved();
    onItsWay = true;
    context.bucket.putPartThen(
        key, row.multipartId, sent.number, sending.view(), sendingHash,
        [self = shared_from_this(), sent](std::exception_ptr failure, std::string tag) mutable {
            sent.tag = std::move(tag);
            self->partSent(std::move(failure), std::move(sent));
        });
}

// Bytes that count at once count once the store has them and their row says so.
void SharedPatchClaim::State::partSent(std::exception_ptr failure, SentPart sent) {
    locked([&]() -> Next {
        context.budget.recycle(std::move(sending));
        onItsWay = false;
        if (failure) {
            partFailure = std::move(failure);
        } else if (counting == Counting::WhenKept) {
            unrecorded.push_back(std::move(sent));
        } else {
            toRecord.push_back(std::move(sent));
            Next record = recordNext();
            Next goOn = answered();
            return [record, goOn] {
                if (record)
                    record();
                if (goOn)
                    goOn();
            };
        }
        return answered();
    });
}

// The next part's row, once the one before has been written: the rows of the parts come in
// order, while the next part is already on its way to the store.
SharedPatchClaim::State::Next SharedPatchClaim::State::recordNext() {
    if (recording || toRecord.empty())
        return nullptr;
    recording = true;
    return [self = shared_from_this(), sent = toRecord.front()] {
        self->context.rows.recordPart(
            self->row.id, self->row.claim, sent.number, sent.tag, sent.end, sent.partsHash, Now(),
            [self, end = sent.end](std::exception_ptr failure, bool recorded) {
                self->locked([&] {
                    self->recording = false;
                    self->toRecord.pop_front();
                    self->partRecorded(failure, recorded, end);
                    if (Next next = self->recordNext())
                        return next;
                    return self->answered();
                });
            });
    };
}

void SharedPatchClaim::State::partRecorded(std::exception_ptr failure, bool recorded,
                                           std::uint64_t end) {
    if (failure)
        partFailure = std::move(failure);
    else if (recorded)
        durable = std::max(durable, end);
    else
        superseded = true;
}

SharedPatchClaim::State::Next SharedPatchClaim::State::answered() {
    if (ending)
        return advance();
    return std::exchange(waiting, nullptr);
}

// The steps of settling, each taken once the one before has been answered: the parts kept
// recorded, the file stored (by a request still there), the pieces past the parts or the file's
// row written, and where a superseded claim's upload stands now read.
SharedPatchClaim::State::Next SharedPatchClaim::State::advance() {
    if (busy() || done)
        return nullptr;
    if (rowFailure)
        return settled();
    auto self = shared_from_this();
    if (kept && !dropped && !superseded && !unrecorded.empty()) {
        asking = true;
        return [self, sent = unrecorded.front()] {
            self->context.rows.recordPart(
                self->row.id, self->row.claim, sent.number, sent.tag, sent.end, sent.partsHash,
                Now(), [self, end = sent.end](std::exception_ptr failure, bool recorded) {
                    self->answeredRow(failure, [&] {
                        self->unrecorded.erase(self->unrecorded.begin());
                        self->counted(recorded, end);
                    });
                });
        };
    }
    if (!gone && !storeBegun && !partFailure && !superseded && !dropped && pending == 0 &&
        appended() == row.length && !row.stored) {
        if (row.multipartId.empty() || partsListed)
            return startStoring();
        asking = true;
        return [self] {
            self->context.rows.parts(self->row.id,
                                     [self](std::exception_ptr failure,
                                            std::vector<std::pair<int, std::string>> recorded) {
                                         self->answeredRow(failure, [&] {
                                             self->partsListed = true;
                                             for (auto& [number, tag] : recorded)
                                                 self->listed.push_back({number, std::move(tag)});
                                         });
                                     });
        };
    }
    if (!concluded) {
        concluded = true;
        if (!dropped && !superseded && inBucket && !row.stored)
            return writeFileRow();
        // Bytes under a checksum that never ended count for nothing, and none count past a part
        // that did not reach the store.
        if (!dropped && !superseded && pending == 0 && durable >= partsEnd &&
            appended() > durable) {
            asking = true;
            return [self, start = durable, end = appended()] {
                self->context.rows.recordPiece(
                    self->row.id, self->row.claim, start,
                    self->part.view().substr(start - self->partsEnd), Now(),
                    [self, end](std::exception_ptr failure, bool recorded) {
                        self->answeredRow(failure, [&] { self->counted(recorded, end); });
                    });
            };
        }
    }
    if (superseded && !gone && !refreshed) {
        refreshed = true;
        asking = true;
        return [self] {
            self->context.rows.find(
                self->row.id, self->context.activeSince, self->context.createdSince,
                [self](std::exception_ptr failure, std::optional<ResumableRow> found) {
                    self->answeredRow(failure, [&] {
                        if (found)
                            self->fresh = StateOf(*found, self->context.expiry);
                    });
                });
        };
    }
    return settled();
}

SharedPatchClaim::State::Next SharedPatchClaim::State::writeFileRow() {
    // From the file's first byte on, the part's hash is the file's.
    SavedSha256 whole = partsEnd == 0 ? partHash : hash;
    if (partsEnd != 0)
        whole.update(part.view());
    const NewFile file = DescribeNewFile(row.fileId, row.name, row.length, whole.hexDigest());
    asking = true;
    return [self = shared_from_this(), file] {
        self->context.rows.complete(self->row.id, self->row.claim, file.row, Now(),
                                    [self](std::exception_ptr failure, bool completed) {
                                        self->answeredRow(failure, [&] {
                                            if (completed)
                                                self->row.stored = true;
                                            self->counted(completed, self->row.length);
                                        });
                                    });
    };
}

void SharedPatchClaim::State::counted(bool recorded, std::uint64_t end) {
    if (recorded)
        durable = end;
    else
        superseded = true;
}

void SharedPatchClaim::State::answeredRow(std::exception_ptr failure,
                                          const std::function<void()>& take) {
    locked([&] {
        asking = false;
        if (failure)
            rowFailure = std::move(failure);
        else
            take();
        return advance();
    });
}

SharedPatchClaim::State::Next SharedPatchClaim::State::settled() {
    done = true;
    context.budget.recycle(std::move(part));
    share.reset();
    return std::exchange(waiting, nullptr);
}

// The last part goes, and the multipart upload is completed; the file's row is written with the
// upload's mark once the bucket holds it whole: a download finds the file only then.
SharedPatchClaim::State::Next SharedPatchClaim::State::startStoring() {
    storing = true;
    storeBegun = true;
    auto self = shared_from_this();
    // A file sent as one PUT is its only part, whose hash the store's check takes.
    if (row.multipartId.empty()) {
        return [self, sha256 = partHash.hexDigest()] {
            self->context.bucket.putThen(self->key, self->part.view(), sha256,
                                         [self](std::exception_ptr failure, std::string) {
                                             self->stored(std::move(failure));
                                         });
        };
    }
    if (part.empty())
        return [self, parts = listed] { self->completeMultipart(parts); };
    const int number = PartNumber(partsEnd);
    return [self, parts = listed, number]() mutable {
        self->context.bucket.putPartThen(
            self->key, self->row.multipartId, number, self->part.view(), self->partHash.hexDigest(),
            [self, parts, number](std::exception_ptr failure, std::string tag) mutable {
                if (failure)
                    return self->stored(std::move(failure));
                parts.push_back({number, std::move(tag)});
                self->completeMultipart(std::move(parts));
            });
    };
}

void SharedPatchClaim::State::completeMultipart(std::vector<S3Part> parts) {
    context.bucket.completeMultipartThen(
        key, row.multipartId, parts,
        [self = shared_from_this()](std::exception_ptr failure, std::string) {
            self->stored(std::move(failure));
        });
}

void SharedPatchClaim::State::stored(std::exception_ptr failure) {
    locked([&] {
        storing = false;
        if (failure)
            storeFailure = std::move(failure);
        else
            inBucket = true;
        return advance();
    });
}

SharedPatchClaim::SharedPatchClaim(ClaimContext context, ResumableRow row,
                                   const std::string& pieces, Counting counting)
    : state_(std::make_shared<State>(std::move(context), std::move(row), counting)) {
    if (pieces.empty())
        return;
    state_->part = PageBuffer(kS3PartSize);
    state_->part.append(pieces);
    state_->partHash.update(pieces);
}

// What counts is made durable all the same, once the peers have answered.
SharedPatchClaim::~SharedPatchClaim() {
    state_->locked([this] {
        state_->gone = true;
        state_->ending = true;
        state_->waiting = nullptr;
        return state_->advance();
    });
}

// The share covers a part on its way and the lead of the next, or all that can still come; it
// is taken whole before anything more is kept, so that no holder ever waits for more.
bool SharedPatchClaim::waits(const Wake& wake) {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    if (state.partFailure || state.superseded || state.dropped)
        return false;
    if (!state.share) {
        const std::uint64_t wanted = std::min<std::uint64_t>(
            kS3PartSize + kPatchLead, state.part.size() + (state.row.length - state.appended()));
        state.share = state.context.budget.ask(wanted, wake);
        state.shared = wanted;
    }
    if (!state.share->granted())
        return true;
    if (state.onItsWay && state.part.size() >= kPatchLead) {
        state.waiting = wake;
        return true;
    }
    return false;
}

PatchClaim::Appended SharedPatchClaim::append(std::string_view bytes) {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    if (state.partFailure)
        std::rethrow_exception(state.partFailure);
    if (state.superseded || state.dropped)
        return Appended::Superseded;
    if (bytes.size() > state.row.length - state.appended())
        return Appended::PastLength;
    state.makeRoom();
    while (!bytes.empty()) {
        const std::size_t taken = state.part.append(bytes);
        // Readers stop at the lead while a part is on its way, a piece short of a whole part.
        if (taken == 0)
            throw std::logic_error("a part filled while the one before was on its way");
        state.partHash.update(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (state.counting == Counting::WhenKept)
            state.pending += taken;
        // The last part waits for the completion, which sends it.
        if (state.part.size() == kS3PartSize && state.appended() < state.row.length) {
            if (state.onItsWay)
                throw std::logic_error("a part filled while the one before was on its way");
            state.sendPart();
        }
    }
    return Appended::Taken;
}

void SharedPatchClaim::keep() {
    std::lock_guard lock(state_->mutex);
    state_->pending = 0;
    state_->kept = true;
}

void SharedPatchClaim::drop() {
    std::lock_guard lock(state_->mutex);
    state_->dropped = true;
    state_->unrecorded.clear();
}

bool SharedPatchClaim::settling(const Wake& wake) {
    bool done = false;
    state_->locked([&] {
        state_->ending = true;
        state_->waiting = wake;
        State::Next next = state_->advance();
        done = state_->done;
        if (done)
            state_->waiting = nullptr;
        return done ? State::Next() : next;
    });
    return !done;
}

ResumableState SharedPatchClaim::settle() {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    if (state.partFailure)
        std::rethrow_exception(state.partFailure);
    if (state.rowFailure)
        std::rethrow_exception(state.rowFailure);
    if (state.storeFailure)
        std::rethrow_exception(state.storeFailure);
    if (state.superseded && state.fresh)
        return *state.fresh;
    ResumableRow row = state.row;
    row.offset = state.durable;
    row.activeAt = Now();
    return StateOf(row, state.context.expiry);
}

SharedResumableUploads::SharedResumableUploads(PostgresDatabase& database, S3BlobStore& bucket,
                                               FileStore& store, std::chrono::milliseconds expiry)
    : rows_(database), bucket_(bucket.client()), budget_(bucket.budget()), store_(store),
      expiry_(expiry) {}

std::pair<std::int64_t, std::int64_t> SharedResumableUploads::alive() const {
    const Clock::time_point now = Clock::now();
    return {Milliseconds(now - expiry_), Milliseconds(now - kMultipartLifetime)};
}

// The multipart upload is begun as soon as the file has its id, so that the lifecycle rule counts
// from no later than the creation; the row is written once the store has begun it.
std::unique_ptr<Pending<std::string>> SharedResumableUploads::create(const ResumableFacts& facts) {
    ResumableRow row;
    row.id = RandomAlphanumeric(kUploadIdLength);
    row.length = facts.length;
    row.name = facts.name;
    row.metadata = facts.metadata;
    row.partsHash = SavedSha256().saved();
    row.createdAt = Now();
    auto later = std::make_unique<Later<std::string>>();
    auto write = [rows = rows_, &bucket = bucket_,
                  done = later->completion()](const ResumableRow& begun) {
        rows.create(begun, [begun, &bucket, done](std::exception_ptr failure) {
            if (failure)
                Abandon(bucket, {begun.fileId, begun.multipartId, false});
            done(failure, failure ? std::string() : begun.id);
        });
    };
    store_.freshIdThen([row, write, &bucket = bucket_, done = later->completion()](
                           std::exception_ptr failure, std::string fileId) mutable {
        if (failure)
            return done(failure, {});
        row.fileId = std::move(fileId);
        if (row.length <= kS3PartSize)
            return write(row);
        bucket.startMultipartThen(
            S3BlobStore::KeyOf(row.fileId),
            [row, write, done](std::exception_ptr failure, std::string id) mutable {
                if (failure)
                    return done(failure, {});
                row.multipartId = std::move(id);
                write(row);
            });
    });
    return later;
}

std::unique_ptr<Pending<std::optional<ResumableState>>>
SharedResumableUploads::find(std::string_view id) {
    auto later = std::make_unique<Later<std::optional<ResumableState>>>();
    const auto [activeSince, createdSince] = alive();
    rows_.find(id, activeSince, createdSince,
               [expiry = expiry_, done = later->completion()](std::exception_ptr failure,
                                                              std::optional<ResumableRow> row) {
                   done(failure, row ? std::optional(StateOf(*row, expiry)) : std::nullopt);
               });
    return later;
}

std::unique_ptr<Pending<std::unique_ptr<PatchClaim>>>
SharedResumableUploads::claim(std::string_view id, std::uint64_t offset,
                              PatchClaim::Counting counting) {
    auto later = std::make_unique<Later<std::unique_ptr<PatchClaim>>>();
    const auto [activeSince, createdSince] = alive();
    ClaimContext context{rows_, bucket_, budget_, expiry_, activeSince, createdSince};
    rows_.claim(id, offset, activeSince, createdSince, Now(),
                [context, counting, done = later->completion()](std::exception_ptr failure,
                                                                ResumableRows::Claimed claimed) {
                    if (failure || !claimed)
                        return done(failure, nullptr);
                    std::unique_ptr<PatchClaim> made;
                    try {
                        made = std::make_unique<SharedPatchClaim>(
                            context, std::move(claimed->first), claimed->second, counting);
                    } catch (...) {
                        return done(std::current_exception(), nullptr);
                    }
                    done(nullptr, std::move(made));
                });
    return later;
}

// Ended once its row is gone, the bytes only when the store has answered: its parts, or the
// stored file.
std::unique_ptr<Pending<bool>> SharedResumableUploads::end(std::string_view id) {
    auto later = std::make_unique<Later<bool>>();
    rows_.remove(id, [&bucket = bucket_, done = later->completion()](
                         std::exception_ptr failure, std::optional<RemovedUpload> removed) {
        if (failure || !removed)
            return done(failure, false);
        Abandon(bucket, *removed, [done] { done(nullptr, true); });
    });
    return later;
}

std::size_t SharedResumableUploads::removeExpired() {
    const auto [activeSince, createdSince] = alive();
    std::size_t unfinished = 0;
    for (const RemovedUpload& removed : rows_.removeExpired(activeSince, createdSince)) {
        if (removed.stored)
            continue;
        Abandon(bucket_, removed);
        ++unfinished;
    }
    return unfinished;
}

} // namespace orvanta::service
