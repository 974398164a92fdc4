#include "folder_resumable_uploads.h"

#include "base64.h"
#include "filled_text.h"
#include "random_text.h"
#include "store_error.h"
#include "store_texts.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace orvanta::service {

namespace {

using Clock = std::chrono::system_clock;

constexpr std::size_t kUploadIdLength = 32;
// Bytes that count are synced and recorded at least this often, so a crash loses no more.
constexpr std::uint64_t kCheckpointStep = 8 * 1024 * 1024;
constexpr std::uint64_t kWriteBackStep = 1024 * 1024;
constexpr std::size_t kHashBlock = 1024 * 1024;

constexpr std::string_view kPart = ".part";
constexpr std::string_view kInfo = ".info";
constexpr std::string_view kOffset = ".offset";
constexpr std::string_view kDone = ".done";

// Decimal digits only; what this store wrote, so anything else is a damaged record.
std::optional<std::uint64_t> Count(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::filesystem::path PreparedFolder(const std::filesystem::path& dataDir) {
    if (std::filesystem::create_directories(dataDir))
        std::filesystem::permissions(dataDir, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(dataDir / "resumable");
    return dataDir / "resumable";
}

// Written whole under a temporary name, synced, then renamed into place.
void WriteDurably(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path temporary = path;
    temporary += ".new";
    std::filesystem::remove(temporary);
    {
        FileDescriptor file = FileDescriptor::CreateNew(temporary);
        file.writeAll(text);
        file.sync();
    }
    std::filesystem::rename(temporary, path);
    SyncFolder(path.parent_path());
}

std::optional<std::string> ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "length N", "name BASE64", "metadata TEXT", one a line.
std::string InfoText(const ResumableFacts& facts) {
    return "length " + std::to_string(facts.length) + "\nname " + Base64(facts.name) +
           "\nmetadata " + facts.metadata + "\n";
}

std::optional<ResumableFacts> ParseInfo(std::string_view text) {
    ResumableFacts facts;
    bool length = false, name = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string_view value =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key == "length") {
            const auto count = Count(value);
            if (!count)
                return std::nullopt;
            facts.length = *count;
            length = true;
        } else if (key == "name") {
            const auto decoded = Base64Decoded(value);
            if (!decoded || decoded->empty())
                return std::nullopt;
            facts.name = *decoded;
            name = true;
        } else if (key == "metadata") {
            facts.metadata = std::string(value);
        }
    }
    if (!length || !name)
        return std::nullopt;
    return facts;
}

Clock::time_point ModifiedAt(const std::filesystem::path& path) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    if (error)
        return Clock::now();
    return std::chrono::file_clock::to_sys(written);
}

} // namespace

FolderPatchClaim::FolderPatchClaim(std::shared_ptr<FolderUpload> upload, std::uint64_t generation,
                                   Counting counting, std::shared_ptr<FileDescriptor> part)
    : upload_(std::move(upload)), generation_(generation), counting_(counting),
      part_(std::move(part), upload_->offset_, kWriteBackStep, upload_->book_.writeBack_) {}

FolderPatchClaim::~FolderPatchClaim() {
    try {
        makeDurable();
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "Resumable upload not synced: %s\n", fault.what());
    }
    std::lock_guard lock(upload_->mutex_);
    if (upload_->latest_ == this)
        upload_->latest_ = nullptr;
}

void FolderPatchClaim::makeDurable() {
    FolderUpload& upload = *upload_;
    std::lock_guard recording(upload.recordMutex_);
    std::lock_guard lock(upload.mutex_);
    if (upload.gone_ || upload.generation_ != generation_ || upload.stored_)
        return;
    dropPending();
    part_.handGathered();
    if (upload.offset_ > upload.durable_)
        upload.checkpoint(*part_.file());
}

void FolderPatchClaim::dropPending() {
    if (pending_ == 0)
        return;
    pending_ = 0;
    part_.restartAt(upload_->offset_);
    part_.file()->truncate(upload_->offset_);
}

PatchClaim::Appended FolderPatchClaim::append(std::string_view bytes) {
    FolderUpload& upload = *upload_;
    std::lock_guard lock(upload.mutex_);
    if (upload.gone_ || upload.generation_ != generation_)
        return Appended::Superseded;
    const std::uint64_t at = upload.offset_ + pending_;
    if (bytes.size() > upload.facts_.length - at)
        return Appended::PastLength;
    part_.write(bytes);
    if (counting_ == Counting::WhenKept) {
        pending_ += bytes.size();
        return Appended::Taken;
    }
    if (upload.hashed_ == upload.offset_) {
        upload.hash_.update(bytes);
        upload.hashed_ += bytes.size();
    }
    upload.offset_ += bytes.size();
    if (upload.offset_ - upload.syncAsked_ >= kCheckpointStep) {
        upload.syncAsked_ = upload.offset_;
        upload.book_.askForSync(upload_);
    }
    return Appended::Taken;
}

void FolderPatchClaim::keep() {
    FolderUpload& upload = *upload_;
    std::lock_guard recording(upload.recordMutex_);
    std::lock_guard lock(upload.mutex_);
    if (upload.gone_ || upload.generation_ != generation_)
        return;
    part_.handGathered();
    upload.offset_ += std::exchange(pending_, 0);
    upload.checkpoint(*part_.file());
}

void FolderPatchClaim::drop() {
    FolderUpload& upload = *upload_;
    std::lock_guard lock(upload.mutex_);
    if (upload.gone_ || upload.generation_ != generation_)
        return;
    dropPending();
}

ResumableState FolderPatchClaim::settle() {
    makeDurable();
    const ResumableState state = upload_->state();
    if (state.offset < state.facts.length || state.stored)
        return state;
    upload_->book_.complete(*upload_);
    return upload_->state();
}

FolderUpload::FolderUpload(FolderResumableUploads& book, std::string id, ResumableFacts facts,
                           std::uint64_t offset, Clock::time_point activeAt)
    : book_(book), id_(std::move(id)), facts_(std::move(facts)), offset_(offset), durable_(offset),
      syncAsked_(offset), activeAt_(activeAt) {}

std::filesystem::path FolderUpload::file(std::string_view suffix) const {
    return book_.folder_ / (id_ + std::string(suffix));
}

void FolderUpload::handGathered() {
    if (latest_)
        latest_->part_.handGathered();
}

ResumableState FolderUpload::state() const {
    std::lock_guard lock(mutex_);
    return {facts_, offset_, activeAt_ + book_.expiry_, stored_};
}

std::unique_ptr<FolderPatchClaim> FolderUpload::claim(std::uint64_t offset,
                                                      PatchClaim::Counting counting) {
    std::lock_guard lock(mutex_);
    if (gone_ || stored_ || offset != offset_)
        return nullptr;
    FileDescriptor part = FileDescriptor::OpenForWriting(file(kPart));
    if (!part)
        return nullptr;
    // The new claim's bytes follow the earlier one's, in the file too.
    handGathered();
    activeAt_ = Clock::now();
    auto claim = std::unique_ptr<FolderPatchClaim>(
        new FolderPatchClaim(shared_from_this(), ++generation_, counting,
                             std::make_shared<FileDescriptor>(std::move(part))));
    latest_ = claim.get();
    return claim;
}

// The bytes first, then the record that they are there.
void FolderUpload::checkpoint(FileDescriptor& part) {
    part.sync();
    record(offset_);
}

void FolderUpload::record(std::uint64_t offset) {
    writeRecord(offset);
    durable_ = offset;
    activeAt_ = Clock::now();
}

void FolderUpload::writeRecord(std::uint64_t offset) const {
    char text[24];
    const int length =
        std::snprintf(text, sizeof text, "%019llu\n", static_cast<unsigned long long>(offset));
    // Gone with its upload: nothing to record.
    FileDescriptor record = FileDescriptor::OpenForWriting(file(kOffset));
    if (!record)
        return;
    record.writeAt(0, std::string_view(text, std::size_t(length)));
    record.sync();
}

// After a restart (or a body under a checksum) the hash has not seen every byte that counts: it
// reads them from the part file.
void FolderUpload::hashUpTo(std::uint64_t end, const FileDescriptor& part) {
    std::vector<char> block(kHashBlock);
    while (hashed_ < end) {
        const std::size_t got =
            part.readAt(hashed_, block.data(),
                        std::size_t(std::min<std::uint64_t>(block.size(), end - hashed_)));
        if (got == 0)
            throw StoreError(StoreFailureKind::Failed,
                             Filled(store_texts::PartShorter, file(kPart).string()));
        hash_.update(std::string_view(block.data(), got));
        hashed_ += got;
    }
}

FolderResumableUploads::FolderResumableUploads(const std::filesystem::path& dataDir,
                                               FileStore& store, std::chrono::milliseconds expiry)
    : folder_(PreparedFolder(dataDir)), store_(store), expiry_(expiry),
      writeBack_(kWriteBackThreads, kWriteBacksQueued) {
    std::set<std::string> ids, described;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        const std::filesystem::path path = entry.path();
        if (path.extension() == ".new")
            std::filesystem::remove(path);
        else if (path.extension() == kInfo)
            described.insert(path.stem().string());
        else
            ids.insert(path.stem().string());
    }
    // Files of an upload whose creation did not get as far as its info file.
    for (const std::string& id : ids) {
        if (!described.contains(id))
            for (std::string_view suffix : {kPart, kOffset, kDone})
                std::filesystem::remove(folder_ / (id + std::string(suffix)));
    }
    for (const std::string& id : described)
        load(id);
    syncer_ = std::thread([this] { syncUntilStopped(); });
}

FolderResumableUploads::~FolderResumableUploads() {
    {
        std::lock_guard lock(syncMutex_);
        stopping_ = true;
    }
    syncWake_.notify_all();
    syncer_.join();
}

void FolderResumableUploads::askForSync(const std::shared_ptr<FolderUpload>& upload) {
    {
        std::lock_guard lock(syncMutex_);
        toSync_.push_back(upload);
    }
    syncWake_.notify_one();
}

// The offset is taken before the sync: every byte below it was written before the sync began.
// Neither the sync nor the record's holds the upload's lock, so that its bytes keep coming
// meanwhile.
void FolderResumableUploads::syncUntilStopped() {
    std::unique_lock lock(syncMutex_);
    while (true) {
        syncWake_.wait(lock, [this] { return stopping_ || !toSync_.empty(); });
        if (stopping_)
            return;
        const auto asked = std::exchange(toSync_, {});
        lock.unlock();
        for (const auto& weak : asked) {
            const auto upload = weak.lock();
            if (!upload)
                continue;
            try {
                std::lock_guard recording(upload->recordMutex_);
                std::uint64_t offset = 0;
                {
                    std::lock_guard uploadLock(upload->mutex_);
                    if (upload->gone_ || upload->stored_ || upload->offset_ <= upload->durable_)
                        continue;
                    upload->handGathered();
                    offset = upload->offset_;
                }
                if (FileDescriptor part = FileDescriptor::OpenForWriting(upload->file(kPart)))
                    part.sync();
                upload->writeRecord(offset);
                std::lock_guard uploadLock(upload->mutex_);
                if (!upload->gone_ && !upload->stored_ && offset > upload->durable_) {
                    upload->durable_ = offset;
                    upload->activeAt_ = Clock::now();
                }
            } catch (const std::exception& fault) {
                std::fprintf(stderr, "Resumable upload not synced: %s\n", fault.what());
            }
        }
        lock.lock();
    }
}

void FolderResumableUploads::load(const std::string& id) {
    const auto removeAll = [&] {
        for (std::string_view suffix : {kPart, kInfo, kOffset, kDone})
            std::filesystem::remove(folder_ / (id + std::string(suffix)));
    };
    const auto info = ReadWhole(folder_ / (id + std::string(kInfo)));
    const auto facts = info ? ParseInfo(*info) : std::nullopt;
    if (!facts) {
        removeAll();
        return;
    }
    if (const auto done = ReadWhole(folder_ / (id + std::string(kDone)))) {
        auto upload = std::shared_ptr<FolderUpload>(new FolderUpload(
            *this, id, *facts, facts->length, ModifiedAt(folder_ / (id + std::string(kDone)))));
        upload->stored_ =
            StoredFile{done->substr(0, done->find('\n')), {}, facts->name, facts->length};
        uploads_.emplace(id, std::move(upload));
        return;
    }
    const auto record = ReadWhole(folder_ / (id + std::string(kOffset)));
    FileDescriptor part = FileDescriptor::OpenForWriting(folder_ / (id + std::string(kPart)));
    if (!record || !part) {
        removeAll();
        return;
    }
    std::string digits = *record;
    while (!digits.empty() && digits.back() == '\n')
        digits.pop_back();
    // Bytes past the recorded offset may not have reached the disk before a crash.
    const std::uint64_t offset = std::min({Count(digits).value_or(0), part.size(), facts->length});
    part.truncate(offset);
    uploads_.emplace(
        id, std::shared_ptr<FolderUpload>(new FolderUpload(
                *this, id, *facts, offset, ModifiedAt(folder_ / (id + std::string(kOffset))))));
}

// Written in place: the data folder is the node's own disk.
std::unique_ptr<Pending<std::string>> FolderResumableUploads::create(const ResumableFacts& facts) {
    std::lock_guard lock(mutex_);
    std::string id;
    do {
        id = RandomAlphanumeric(kUploadIdLength);
    } while (uploads_.contains(id));
    FileDescriptor::CreateNew(folder_ / (id + std::string(kPart)));
    FileDescriptor record = FileDescriptor::CreateNew(folder_ / (id + std::string(kOffset)));
    record.writeAll("0000000000000000000\n");
    record.sync();
    WriteDurably(folder_ / (id + std::string(kInfo)), InfoText(facts));
    uploads_.emplace(
        id, std::shared_ptr<FolderUpload>(new FolderUpload(*this, id, facts, 0, Clock::now())));
    return std::make_unique<Ready<std::string>>(id);
}

std::unique_ptr<Pending<std::optional<ResumableState>>>
FolderResumableUploads::find(std::string_view id) {
    const auto found = upload(id);
    return std::make_unique<Ready<std::optional<ResumableState>>>(
        found ? std::optional(found->state()) : std::nullopt);
}

std::unique_ptr<Pending<std::unique_ptr<PatchClaim>>>
FolderResumableUploads::claim(std::string_view id, std::uint64_t offset,
                              PatchClaim::Counting counting) {
    const auto found = upload(id);
    return std::make_unique<Ready<std::unique_ptr<PatchClaim>>>(
        found ? found->claim(offset, counting) : nullptr);
}

std::shared_ptr<FolderUpload> FolderResumableUploads::upload(std::string_view id) {
    std::lock_guard lock(mutex_);
    const auto found = uploads_.find(id);
    if (found == uploads_.end())
        return nullptr;
    const ResumableState state = found->second->state();
    if (state.expires < Clock::now())
        return nullptr;
    return found->second;
}

StoredFile FolderResumableUploads::complete(FolderUpload& upload) {
    std::lock_guard lock(upload.mutex_);
    if (upload.stored_)
        return *upload.stored_;
    if (upload.gone_)
        throw StoreError(StoreFailureKind::Failed, store_texts::UploadEnded);
    upload.handGathered();
    const std::filesystem::path part = upload.file(kPart);
    {
        const FileDescriptor reading = FileDescriptor::OpenForReading(part);
        upload.hashUpTo(upload.offset_, reading);
    }
    const StoredFile stored =
        store_.adopt(part, upload.facts_.name, upload.offset_, upload.hash_.hexDigest());
    WriteDurably(upload.file(kDone), stored.id + "\n");
    std::filesystem::remove(upload.file(kOffset));
    upload.stored_ = stored;
    upload.activeAt_ = Clock::now();
    return stored;
}

std::unique_ptr<Pending<bool>> FolderResumableUploads::end(std::string_view id) {
    std::shared_ptr<FolderUpload> upload;
    {
        std::lock_guard lock(mutex_);
        const auto found = uploads_.find(id);
        if (found == uploads_.end())
            return std::make_unique<Ready<bool>>(false);
        upload = found->second;
        uploads_.erase(found);
    }
    std::optional<StoredFile> stored;
    {
        std::lock_guard lock(upload->mutex_);
        upload->gone_ = true;
        stored = upload->stored_;
        forget(*upload);
    }
    if (stored)
        store_.remove(stored->id);
    return std::make_unique<Ready<bool>>(true);
}

std::size_t FolderResumableUploads::removeExpired() {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    std::size_t removed = 0;
    for (auto it = uploads_.begin(); it != uploads_.end();) {
        FolderUpload& upload = *it->second;
        std::lock_guard uploadLock(upload.mutex_);
        if (upload.activeAt_ + expiry_ >= now) {
            ++it;
            continue;
        }
        upload.gone_ = true;
        removed += upload.stored_ ? 0 : 1;
        forget(upload);
        it = uploads_.erase(it);
    }
    return removed;
}

// The upload's own files; its stored file, if any, stays.
void FolderResumableUploads::forget(FolderUpload& upload) {
    for (std::string_view suffix : {kPart, kInfo, kOffset, kDone}) {
        std::error_code ignored;
        std::filesystem::remove(upload.file(suffix), ignored);
    }
}

} // namespace orvanta::service
