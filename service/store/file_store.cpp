#include "file_store.h"

#include "random_text.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

namespace orvanta::service {

namespace {

constexpr std::size_t kDeleteKeyLength = 20;
constexpr auto kReadBackTime = std::chrono::seconds(5);
constexpr auto kReadBackPause = std::chrono::milliseconds(250);
constexpr auto kFullRemembered = std::chrono::seconds(15);

std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

NewFile DescribeNewFile(const std::string& id, const std::string& name, std::uint64_t size,
                        const std::string& sha256) {
    NewFile file{{id, RandomAlphanumeric(kDeleteKeyLength), name, size}, {}};
    file.row = {
        id, Sha256Hex(file.stored.deleteKey), name, size, sha256, NowMilliseconds(), std::nullopt};
    return file;
}

PendingFile::PendingFile(std::string id, std::unique_ptr<BlobWriter> writer)
    : id_(std::move(id)), writer_(std::move(writer)) {}

void PendingFile::write(std::string_view bytes) {
    hash_.update(bytes);
    size_ += bytes.size();
    writer_->write(bytes);
}

void PendingFile::close() {
    writer_->close();
}

FileStore::FileStore(std::unique_ptr<DataFolderLock> lock, std::unique_ptr<BlobStore> blobs,
                     std::unique_ptr<FileCatalog> catalog, std::chrono::milliseconds unindexedGrace,
                     std::size_t sweepBatch)
    : lock_(std::move(lock)), blobs_(std::move(blobs)), catalog_(std::move(catalog)),
      unindexedGrace_(unindexedGrace), sweepBatch_(sweepBatch) {
    if (!blobs_->shared())
        blobs_->removeAbandoned();
}

std::string FileStore::freshId() const {
    std::string id;
    do {
        id = RandomAlphanumeric(kFileIdLength);
    } while (catalog_->find(id));
    return id;
}

std::unique_ptr<PendingFile> FileStore::receive() {
    const std::string id = freshId();
    auto writer = blobs_->create(id);
    return std::unique_ptr<PendingFile>(new PendingFile(id, std::move(writer)));
}

std::vector<StoredFile> FileStore::commit(std::vector<ReceivedFile> files) {
    std::vector<BlobWriter*> writers;
    std::vector<StoredFile> stored;
    std::vector<IndexRow> rows;
    const std::int64_t now = NowMilliseconds();
    for (ReceivedFile& received : files) {
        PendingFile& file = *received.file;
        writers.push_back(file.writer_.get());
        stored.push_back(
            {file.id_, RandomAlphanumeric(kDeleteKeyLength), received.name, file.size()});
        rows.push_back({file.id_, Sha256Hex(stored.back().deleteKey), received.name, file.size(),
                        file.hash_.hexDigest(), now, std::nullopt});
    }
    try {
        blobs_->complete(writers);
    } catch (...) {
        removeBlobs(rows);
        throw;
    }
    insertRows(rows);
    return stored;
}

StoredFile FileStore::adopt(const std::filesystem::path& complete, const std::string& name,
                            std::uint64_t size, const std::string& sha256) {
    const std::string id = freshId();
    blobs_->adopt(id, complete);
    return index(id, name, size, sha256);
}

// The row of bytes stored under `id`; without it, the bytes go again.
StoredFile FileStore::index(const std::string& id, const std::string& name, std::uint64_t size,
                            const std::string& sha256) {
    NewFile file = DescribeNewFile(id, name, size, sha256);
    insertRows({file.row});
    return file.stored;
}

// The rows of bytes stored already, in one transaction; without them, the bytes go again,
// removed from the blob store directly, as the catalog may be what failed. A commit whose answer
// was lost is read back first.
void FileStore::insertRows(const std::vector<IndexRow>& rows) {
    try {
        catalog_->insert(rows);
    } catch (const StoreError& error) {
        if (error.kind() != StoreFailureKind::InDoubt) {
            removeBlobs(rows);
            throw;
        }
        const std::optional<bool> in = committed(rows);
        if (in == false)
            removeBlobs(rows);
        if (in != true)
            throw;
    } catch (...) {
        removeBlobs(rows);
        throw;
    }
}

// Each on its own: one the store will not remove has no row, and a later sweep takes it.
void FileStore::removeBlobs(const std::vector<IndexRow>& rows) {
    for (const IndexRow& row : rows) {
        try {
            blobs_->remove(row.id);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Left for the sweep: %s\n", error.what());
        }
    }
}

// Whether rows committed without an answer are in: asked again for a few seconds, as a
// database that restarts is back within them. Nothing when it did not answer.
std::optional<bool> FileStore::committed(const std::vector<IndexRow>& rows) {
    std::vector<std::string> ids;
    for (const IndexRow& row : rows)
        ids.push_back(row.id);
    const auto deadline = std::chrono::steady_clock::now() + kReadBackTime;
    for (;;) {
        try {
            return !catalog_->present(ids).empty();
        } catch (const StoreError& error) {
            if (!ByPeer(error))
                throw;
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
        }
        std::this_thread::sleep_for(kReadBackPause);
    }
}

std::optional<DownloadFile> FileStore::openForDownload(std::string_view id, std::string_view name) {
    const auto row = catalog_->find(id);
    if (!row || row->name != name)
        return std::nullopt;
    auto source = blobs_->open(row->id);
    if (!source)
        return std::nullopt;
    {
        std::lock_guard lock(downloadsMutex_);
        downloads_[row->id] = NowMilliseconds();
    }
    return DownloadFile{std::move(*source), row->size, row->sha256, row->name};
}

void FileStore::writeDownloadTimes() {
    std::unordered_map<std::string, std::int64_t> taken;
    {
        std::lock_guard lock(downloadsMutex_);
        taken.swap(downloads_);
    }
    if (taken.empty())
        return;
    std::vector<DownloadTime> downloads;
    downloads.reserve(taken.size());
    for (const auto& [id, at] : taken)
        downloads.push_back({id, at});
    try {
        catalog_->markDownloaded(downloads);
    } catch (...) {
        std::lock_guard lock(downloadsMutex_);
        for (const auto& [id, at] : taken) {
            std::int64_t& kept = downloads_[id];
            kept = std::max(kept, at);
        }
        throw;
    }
}

void FileStore::remove(const std::string& id) {
    catalog_->remove(id);
    blobs_->remove(id);
}

SweepTally FileStore::removeExpired(std::chrono::milliseconds age) {
    writeDownloadTimes();
    SweepTally tally;
    catalog_->asSoleSweeper([&] {
        const std::int64_t now = NowMilliseconds();
        // Row first: a file without its row is never served, and a later sweep takes it. A batch
        // at a time, so that no statement and no request grows with the number of files.
        for (;;) {
            const auto ids = catalog_->removeLastUsedBefore(now - age.count(), sweepBatch_);
            removeBlobs(ids);
            tally.expired += ids.size();
            if (ids.size() < sweepBatch_)
                break;
        }
        if (!blobs_->shared())
            return;
        blobs_->listInPages(sweepBatch_, [&](const std::vector<BlobEntry>& page) {
            tally.unindexed += removeUnindexed(page, now - unindexedGrace_.count());
        });
    });
    return tally;
}

// The files of one page written before `writtenBefore` that have no row; how many went.
std::size_t FileStore::removeUnindexed(const std::vector<BlobEntry>& page,
                                       std::int64_t writtenBefore) {
    std::vector<std::string> old;
    for (const BlobEntry& entry : page) {
        if (entry.modifiedAt < writtenBefore)
            old.push_back(entry.id);
    }
    if (old.empty())
        return 0;
    const auto indexed = catalog_->present(old);
    const std::set<std::string> kept(indexed.begin(), indexed.end());
    std::vector<std::string> unindexed;
    for (std::string& id : old) {
        if (!kept.contains(id))
            unindexed.push_back(std::move(id));
    }
    return removeBlobs(unindexed);
}

// Those the store will not remove now are left for a later sweep; how many went.
std::size_t FileStore::removeBlobs(const std::vector<std::string>& ids) {
    if (ids.empty())
        return 0;
    const auto kept = blobs_->removeEach(ids);
    if (!kept.empty())
        std::fprintf(stderr, "Left for the next sweep: %zu stored files the store did not remove\n",
                     kept.size());
    return ids.size() - kept.size();
}

void FileStore::noteFull() {
    fullUntil_ = (std::chrono::steady_clock::now() + kFullRemembered).time_since_epoch().count();
}

bool FileStore::seemsFull() const {
    return std::chrono::steady_clock::now().time_since_epoch().count() < fullUntil_;
}

void FileStore::check() {
    blobs_->check();
    catalog_->check();
}

std::size_t FileStore::count() const {
    return catalog_->count();
}

// Temporary files of uploads that never finished, files whose index row was never written and rows
// whose file is gone. Only names this store makes are touched.
void FileStore::removeLeftovers() {
    const auto ids = catalog_->ids();
    const std::set<std::string> indexed(ids.begin(), ids.end());
    std::set<std::string> held;
    blobs_->listInPages(sweepBatch_, [&](const std::vector<BlobEntry>& page) {
        for (const BlobEntry& entry : page) {
            if (!indexed.contains(entry.id))
                blobs_->remove(entry.id);
            else
                held.insert(entry.id);
        }
    });
    for (const std::string& id : ids) {
        if (!held.contains(id))
            catalog_->remove(id);
    }
}

} // namespace orvanta::service
