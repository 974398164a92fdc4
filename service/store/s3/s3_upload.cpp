#include "s3_upload.h"

#include "chunked_part_body.h"
#include "page_buffer.h"
#include "sha256.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orvanta::service {

namespace {

// Beyond the lead, for the last piece given before the reader stops.
constexpr std::size_t kLeadRoom = 2 * kS3PartLead;

} // namespace

struct S3Upload::State : std::enable_shared_from_this<State> {
    State(S3Client& client, std::string key, UploadBudget& budget)
        : client(client), key(std::move(key)), budget(budget) {}

    // Sends the next part when the way is free and one is ready: a whole part, the last one, or
    // one that begins to arrive. Called with the lock held, from the request's thread or the
    // loop's.
    void sendReady(std::unique_lock<std::mutex>& lock);
    void send(std::shared_ptr<ChunkedPartBody> body);
    void sent(std::exception_ptr failure, std::string etag);
    std::function<void()> completeWhenSent();
    void ended(std::exception_ptr failure);
    // The part on its way as it arrives ends short: it goes again, whole, as the last one.
    void cut();
    void abortWhenIdle();
    // Room in the part that fills for the next bytes.
    void makeRoom();
    std::size_t held() const { return part.size() + sending.size(); }
    bool streaming() const { return onItsWay && streamed && !cutHash; }

    S3Client& client;
    const std::string key;
    UploadBudget& budget;
    std::mutex mutex;
    PageBuffer part;    // filling
    PageBuffer sending; // the bytes of the part on its way
    std::string sendingHash;
    int sendingNumber = 0;
    std::shared_ptr<ChunkedPartBody> streamed; // of the part on its way while it arrives
    std::optional<std::string> cutHash;        // of a streamed part that ended short
    std::uint64_t mostToCome = 0;              // as the request last said
    bool onItsWay = false;
    bool last = false; // what fills now goes out as the last part, whatever its size
    std::string uploadId;
    std::vector<std::string> partTags;
    std::exception_ptr failure;
    std::unique_ptr<UploadBudget::Share> share;
    Wake waiting;          // of the request held up by the part on its way
    PageBuffer whole;      // of a file sent as one PUT, on its way
    std::string wholeHash; // of the whole file, when told
    Done finishing;        // of a completion asked for
    bool completing = false;
    bool completed = false;
    bool abandoned = false;
};

// A part goes out once whole, or as it arrives when the request still brings enough bytes to
// fill it: then no part waits in memory before the store sees its first byte. One that might be
// a small file of many in the post waits for a lead's worth first, so that such files still go
// as one PUT. The hashes are taken here, on the thread that filled the part, never on the
// loop's: they would hold every other transfer up.
void S3Upload::State::sendReady(std::unique_lock<std::mutex>&) {
    if (onItsWay || failure || completed || abandoned || part.empty())
        return;
    const bool whole = part.size() >= kS3PartSize;
    const bool fills =
        !last && part.size() >= kS3PartLead && part.size() + mostToCome >= kS3PartSize;
    if (!whole && !last && !fills)
        return;
    sending = std::move(part);
    sendingNumber = int(partTags.size()) + 1;
    onItsWay = true;
    std::shared_ptr<ChunkedPartBody> body;
    if (whole || last) {
        sendingHash = Sha256Hex(sending.view());
    } else {
        if (sending.capacity() < kS3PartSize) {
            PageBuffer room = budget.partBuffer();
            room.append(sending.view());
            sending = std::move(room);
        }
        streamed = body = std::make_shared<ChunkedPartBody>(sending.view().data(), kS3PartSize);
        body->fill(sending.size());
    }
    if (!uploadId.empty())
        return send(std::move(body));
    auto self = shared_from_this();
    client.startMultipartThen(key, [self, body](std::exception_ptr failure, std::string id) {
        if (failure)
            return self->sent(std::move(failure), {});
        {
            std::lock_guard lock(self->mutex);
            self->uploadId = std::move(id);
        }
        self->send(body);
    });
}

// The part on its way, streamed when `body` is given.
void S3Upload::State::send(std::shared_ptr<ChunkedPartBody> body) {
    auto self = shared_from_this();
    auto then = [self](std::exception_ptr failure, std::string etag) {
        self->sent(std::move(failure), std::move(etag));
    };
    if (body)
        return client.putPartThen(key, uploadId, sendingNumber, std::move(body), std::move(then));
    client.putPartThen(key, uploadId, sendingNumber, sending.view(), sendingHash, std::move(then));
}

void S3Upload::State::cut() {
    if (!streaming() || sending.size() == kS3PartSize)
        return;
    cutHash = Sha256Hex(sending.view());
    streamed->cut();
}

// A part that will go out whole or as it arrives starts in a kept buffer, whose pages are there
// already. The lead of one that waits for the part on its way, or of a file that may stay small,
// starts in a small fresh mapping instead, as a kept buffer would hold a whole part's pages for
// it; a part that outgrows it moves into a mapping of a whole part. Only what is written of a
// fresh mapping is resident.
void S3Upload::State::makeRoom() {
    if (part.size() < part.capacity() || part.capacity() == kS3PartSize)
        return;
    if (part.capacity() == 0 && !onItsWay && !last && mostToCome >= kS3PartSize) {
        part = budget.partBuffer();
        return;
    }
    if (part.capacity() == 0) {
        part = PageBuffer(kLeadRoom);
        return;
    }
    PageBuffer room(kS3PartSize);
    room.append(part.view());
    part = std::move(room);
}

// On the loop's thread, once the part on its way was taken or refused.
void S3Upload::State::sent(std::exception_ptr refusal, std::string etag) {
    Wake wake;
    std::function<void()> then;
    {
        std::unique_lock lock(mutex);
        if (cutHash && !abandoned && !uploadId.empty()) {
            // Broken off on purpose: the bytes go again, as they are.
            streamed.reset();
            sendingHash = *std::exchange(cutHash, std::nullopt);
            lock.unlock();
            return send(nullptr);
        }
        onItsWay = false;
        streamed.reset();
        budget.recycle(std::move(sending));
        cutHash.reset();
        if (refusal)
            failure = std::move(refusal);
        else
            partTags.push_back(std::move(etag));
        if (abandoned) {
            abortWhenIdle();
        } else {
            sendReady(lock);
            wake = std::exchange(waiting, nullptr);
            then = completeWhenSent();
        }
    }
    if (wake)
        wake();
    if (then)
        then();
}

// With the lock held, once a completion was asked for: the multipart upload is completed when
// its last part has been sent. What is to be called once the lock is let go.
std::function<void()> S3Upload::State::completeWhenSent() {
    if (!finishing || onItsWay || completing)
        return nullptr;
    if (failure)
        return [done = std::exchange(finishing, nullptr), failed = failure] { done(failed); };
    completing = true;
    client.completeMultipartThen(
        key, uploadId, partTags,
        [self = shared_from_this()](std::exception_ptr failure, std::string) {
            self->ended(std::move(failure));
        });
    return nullptr;
}

// On the loop's thread, once the store has the whole file, or has refused it.
void S3Upload::State::ended(std::exception_ptr refusal) {
    Done done;
    {
        std::lock_guard lock(mutex);
        completing = false;
        budget.recycle(std::move(whole));
        if (refusal) {
            failure = refusal;
        } else {
            completed = true;
            share.reset();
        }
        done = std::exchange(finishing, nullptr);
    }
    done(std::move(refusal));
}

// Nothing of an abandoned upload stays: its parts go once none is on its way, and its share of
// the budget with them.
void S3Upload::State::abortWhenIdle() {
    if (onItsWay)
        return;
    share.reset();
    if (uploadId.empty())
        return;
    // The store may be gone: a lifecycle rule of the bucket takes the parts then.
    client.abortMultipartThen(key, uploadId, [](std::exception_ptr, std::string) {});
}

S3Upload::S3Upload(S3Client& client, std::string key, UploadBudget& budget)
    : state_(std::make_shared<State>(client, std::move(key), budget)) {}

S3Upload::~S3Upload() {
    std::lock_guard lock(state_->mutex);
    if (state_->completed)
        return;
    state_->abandoned = true;
    if (state_->streaming())
        state_->streamed->cut();
    state_->abortWhenIdle();
}

// The share covers a part being sent and the lead of the next, or all that can still come; one
// taken whole before anything is kept, so that no holder ever waits for more.
bool S3Upload::waits(std::uint64_t mostToCome, const Wake& wake) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.failure)
        return false;
    if (!state.share) {
        const std::uint64_t wanted =
            std::min<std::uint64_t>(kS3PartSize + kS3PartLead, state.held() + mostToCome);
        state.share = state.budget.ask(wanted, wake);
    }
    if (!state.share->granted())
        return true;
    state.mostToCome = mostToCome;
    if (state.onItsWay && state.part.size() >= kS3PartLead) {
        state.waiting = wake;
        return true;
    }
    return false;
}

void S3Upload::write(std::string_view bytes) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.failure)
        std::rethrow_exception(state.failure);
    while (!bytes.empty()) {
        std::size_t taken = 0;
        if (state.streaming() && state.sending.size() < kS3PartSize) {
            taken = state.sending.append(bytes);
            state.streamed->fill(state.sending.size());
        } else {
            state.makeRoom();
            taken = state.part.append(bytes);
            // Readers stop at the lead while a part is on its way, far from a whole part.
            if (taken == 0)
                throw std::logic_error("a part filled while the one before was on its way");
        }
        bytes.remove_prefix(taken);
        state.sendReady(lock);
    }
}

void S3Upload::close() {
    std::lock_guard lock(state_->mutex);
    state_->cut();
    if (state_->share)
        state_->share->keepOnly(state_->held());
}

void S3Upload::knownSha256(std::string hex) {
    std::lock_guard lock(state_->mutex);
    state_->wholeHash = std::move(hex);
}

void S3Upload::flush() {
    std::unique_lock lock(state_->mutex);
    state_->last = true;
    state_->cut();
    state_->sendReady(lock);
}

void S3Upload::completeThen(Done then) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (state.failure) {
        const std::exception_ptr failure = state.failure;
        lock.unlock();
        return then(failure);
    }
    state.finishing = std::move(then);
    if (state.uploadId.empty() && !state.onItsWay) {
        state.whole = std::move(state.part);
        state.client.putThen(state.key, state.whole.view(), state.wholeHash,
                             [self = state_](std::exception_ptr failure, std::string) {
                                 self->ended(std::move(failure));
                             });
        return;
    }
    state.last = true;
    state.cut();
    state.sendReady(lock);
    const auto completion = state.completeWhenSent();
    lock.unlock();
    if (completion)
        completion();
}

void S3Upload::complete() {
    Await<bool>([&](Completion<bool> then) {
        completeThen([then](std::exception_ptr failure) { then(failure, true); });
    });
}

} // namespace orvanta::service
