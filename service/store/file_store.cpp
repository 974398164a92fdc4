/*
 * Joins a blob store and a catalog into one store of files, mostly by the order of the steps. An
 * upload is hashed and counted while it is written, then a Commit takes it through checkIds,
 * complete and index, each started by the callback of the one before. The blocking calls wrap the
 * ones ending in Then, so both take the same path. Callbacks hold a Flight, which the destructor
 * waits for. Download times gather in memory until writeDownloadTimes() or a sweep passes them on.
 */
#include "file_store.h"

#include "filled_text.h"
#include "random_text.h"
#include "store_texts.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace orvanta::service {

namespace {

constexpr std::size_t kDeleteKeyLength = 20;
// With a pause of 250 ms between asks, a catalog that fails at once is asked at most about 21
// times: once straight away and 20 times after a pause.
constexpr auto kReadBackTime = std::chrono::seconds(5);
constexpr auto kReadBackPause = std::chrono::milliseconds(250);
constexpr auto kFullRemembered = std::chrono::seconds(15);

// Wall clock, as these times are stored in rows and compared after a restart. Deadlines within one
// run use the steady clock instead, which no clock change moves.
std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The delete key itself goes only into the uploader's half; the row gets its SHA-256, so the key
// cannot be read back from the catalog.
NewFile DescribeNewFile(const std::string& id, const std::string& name, std::uint64_t size,
                        const std::string& sha256) {
    // Filled in two steps, as the row needs the hash of the key drawn here. Its last download
    // stays empty, so the file's age counts from the upload until someone downloads it.
    NewFile file{{id, RandomAlphanumeric(kDeleteKeyLength), name, size}, {}};
    file.row = {
        id, Sha256Hex(file.stored.deleteKey), name, size, sha256, NowMilliseconds(), std::nullopt};
    return file;
}

PendingFile::PendingFile(std::string id, std::unique_ptr<BlobWriter> writer)
    : id_(std::move(id)), writer_(std::move(writer)) {}

// Hash and size move on before the writer has the bytes. When the writer throws, they may be ahead
// of what is stored, so such a file is to be dropped, not committed.
void PendingFile::write(std::string_view bytes) {
    hash_.update(bytes);
    size_ += bytes.size();
    writer_->write(bytes);
}

void PendingFile::close() {
    writer_->close();
}

// The lock is declared before the blob store and the catalog and so is destroyed after them: the
// folder stays held until both are gone.
FileStore::FileStore(std::unique_ptr<DataFolderLock> lock, std::unique_ptr<BlobStore> blobs,
                     std::unique_ptr<FileCatalog> catalog, std::chrono::milliseconds unindexedGrace,
                     std::size_t sweepBatch)
    : lock_(std::move(lock)), blobs_(std::move(blobs)), catalog_(std::move(catalog)),
      unindexedGrace_(unindexedGrace), sweepBatch_(sweepBatch) {
    // In a shared store, an unfinished write may belong to an upload another node is still taking.
    if (!blobs_->shared())
        blobs_->removeAbandoned();
}

// This body runs before any member is destroyed, so callbacks that captured `this` still find the
// blob store and the catalog. With no flight up it returns at once.
FileStore::~FileStore() {
    std::unique_lock lock(flightsMutex_);
    landed_.wait(lock, [this] { return flights_ == 0; });
}

FileStore::Flight::Flight(FileStore& store) : store_(store) {
    std::lock_guard lock(store_.flightsMutex_);
    ++store_.flights_;
}

FileStore::Flight::~Flight() {
    std::lock_guard lock(store_.flightsMutex_);
    // Notified with the mutex held: the destructor cannot get past its wait, and so destroy the
    // condition variable, before this call is done with it.
    if (--store_.flights_ == 0)
        store_.landed_.notify_all();
}

std::string FileStore::freshId() {
    return Await<std::string>([&](Completion<std::string> then) { freshIdThen(std::move(then)); });
}

// Draws again for as long as the id is taken, without a limit. The next round takes its own Flight
// while this one is held, so the count does not touch zero between them. Nothing reserves the id
// that comes out.
void FileStore::freshIdThen(Completion<std::string> then) {
    std::string id = RandomAlphanumeric(kFileIdLength);
    catalog_->findThen(id,
                       [this, id, then = std::move(then), flight = std::make_shared<Flight>(*this)](
                           std::exception_ptr failure, std::optional<IndexRow> found) {
                           if (failure)
                               return then(failure, {});
                           if (found)
                               return freshIdThen(then);
                           then(nullptr, id);
                       });
}

std::unique_ptr<PendingFile> FileStore::receive() {
    const std::string id = RandomAlphanumeric(kFileIdLength);
    auto writer = blobs_->create(id);
    // Plain new, as the constructor is private and std::make_unique could not reach it.
    return std::unique_ptr<PendingFile>(new PendingFile(id, std::move(writer)));
}

// One upload's files on their way into the store: their ids checked, their bytes completed,
// their rows inserted, or their bytes removed again. Each step starts from the answer of the one
// before, on whichever thread that came.
struct FileStore::Commit : std::enable_shared_from_this<FileStore::Commit> {
    Commit(FileStore& store, std::vector<ReceivedFile> files,
           Completion<std::vector<StoredFile>> then)
        : store(store), files(std::move(files)), then(std::move(then)), flight(store) {
        // `this->` matters: the plain name is the parameter, which has been moved from and is
        // empty here.
        for (ReceivedFile& received : this->files) {
            PendingFile& file = *received.file;
            const std::string sha256 = file.hash_.hexDigest();
            // The digest exists only now that the bytes are in, and the writer gets it before
            // complete() asks the blob store to finish the file.
            file.writer_->knownSha256(sha256);
            NewFile described = DescribeNewFile(file.id_, received.name, file.size(), sha256);
            add(described.stored, described.row);
        }
    }

    // Keeps ids, stored and rows in step, one entry each per file. The id is copied out first, as
    // the row is moved away in the last line.
    void add(StoredFile file, IndexRow row) {
        ids.push_back(row.id);
        stored.push_back(std::move(file));
        rows.push_back(std::move(row));
    }

    // An id taken since the file was received: nothing of this upload shows yet, so it fails
    // before it could take another file's place.
    void checkIds() {
        store.catalog_->presentThen(
            ids, std::chrono::milliseconds(0),
            [self = shared_from_this()](std::exception_ptr failure,
                                        std::vector<std::string> taken) {
                if (!failure && !taken.empty())
                    failure = std::make_exception_ptr(StoreError(
                        StoreFailureKind::Refused, Filled(store_texts::IdTaken, taken.front())));
                // Goes to fail(), not removeBytes(): bytes are removed by id, and under a taken id
                // that could be another file's.
                if (failure)
                    return self->fail(failure);
                self->complete();
            });
    }

    // The blob store gets bare pointers. They stay valid because `files` is cleared only in
    // succeed() and fail(), and the callback keeps this object alive until then.
    void complete() {
        std::vector<BlobWriter*> writers;
        for (ReceivedFile& received : files)
            writers.push_back(received.file->writer_.get());
        store.blobs_->completeThen(writers,
                                   [self = shared_from_this()](std::exception_ptr failure) {
                                       // Some of the files may be complete by now, so the ids of
                                       // the whole upload are removed.
                                       if (failure)
                                           return self->removeBytes(failure);
                                       self->index();
                                   });
    }

    // Three ways on from here: rows in, the upload succeeds; a plain failure, the bytes go; an
    // answer in doubt, the catalog is asked, since removing the bytes at once could leave rows
    // without files.
    void index() {
        store.catalog_->insertThen(rows, [self = shared_from_this()](std::exception_ptr failure) {
            if (!failure)
                return self->succeed();
            try {
                // Thrown again only to learn its type. A failure of another type ends in the empty
                // handler and goes on to removeBytes().
                std::rethrow_exception(failure);
            } catch (const StoreError& error) {
                if (error.kind() == StoreFailureKind::InDoubt) {
                    self->readBackUntil = std::chrono::steady_clock::now() + kReadBackTime;
                    return self->readBack(failure, std::chrono::milliseconds(0));
                }
            } catch (...) {
            }
            self->removeBytes(failure);
        });
    }

    // Whether rows committed without an answer are in: asked again for a few seconds, as a
    // database that restarts is back within them. When it does not answer, the bytes stay for
    // the sweep, as the rows may be in.
    void readBack(std::exception_ptr inDoubt, std::chrono::milliseconds after) {
        store.catalog_->presentThen(
            ids, after,
            [self = shared_from_this(), inDoubt](std::exception_ptr failure,
                                                 std::vector<std::string> present) {
                // The rows of an upload go in together or not at all, so one found stands for the
                // whole upload and none found means the insert did not happen.
                if (!failure)
                    return present.empty() ? self->removeBytes(inDoubt) : self->succeed();
                try {
                    std::rethrow_exception(failure);
                } catch (const StoreError& error) {
                    // Asking again is for failures that ByPeer() accepts. Another one ends the
                    // commit at once, with its own failure and the bytes left in place.
                    if (!ByPeer(error))
                        return self->fail(failure);
                }
                // Looked at after the answer, so the catalog is asked at least once. The caller
                // gets the doubt that started this, not the last failed ask.
                if (std::chrono::steady_clock::now() >= self->readBackUntil)
                    return self->fail(inDoubt);
                self->readBack(inDoubt, kReadBackPause);
            });
    }

    // Removed from the blob store directly, as the catalog may be what failed. One the store
    // will not remove has no row, and a later sweep takes it.
    void removeBytes(std::exception_ptr failure) {
        store.blobs_->removeEachThen(
            ids, [self = shared_from_this(), failure](std::exception_ptr notRemoved,
                                                      std::vector<std::string> kept) {
                // Trouble with the removal is only logged: the caller is to learn why the upload
                // failed, not why the cleaning did.
                if (notRemoved) {
                    try {
                        std::rethrow_exception(notRemoved);
                    } catch (const std::exception& error) {
                        std::fprintf(stderr, "Left for the sweep: %s\n", error.what());
                    }
                } else if (!kept.empty()) {
                    std::fprintf(stderr, "Left for the sweep: %zu stored files\n", kept.size());
                }
                self->fail(failure);
            });
    }

    // The answer holds the uploader's half of each file, delete key included, in the order the
    // files were given.
    void succeed() {
        files.clear();
        then(nullptr, std::move(stored));
    }

    // What was received goes first: an unfinished multipart upload is aborted as it does.
    void fail(std::exception_ptr failure) {
        files.clear();
        then(std::move(failure), {});
    }

    FileStore& store;
    // Empty when the bytes reached the blob store by adopt().
    std::vector<ReceivedFile> files;
    std::vector<StoredFile> stored;
    std::vector<IndexRow> rows;
    std::vector<std::string> ids;
    Completion<std::vector<StoredFile>> then;
    // Set only when an insert ends in doubt, before the first readBack().
    std::chrono::steady_clock::time_point readBackUntil;
    // Lasts as long as a callback holds the Commit, so one flight covers its whole chain of steps.
    const Flight flight;
};

std::vector<StoredFile> FileStore::commit(std::vector<ReceivedFile> files) {
    return Await<std::vector<StoredFile>>([&](Completion<std::vector<StoredFile>> then) {
        commitThen(std::move(files), std::move(then));
    });
}

void FileStore::commitThen(std::vector<ReceivedFile> files,
                           Completion<std::vector<StoredFile>> then) {
    // No pointer is kept here: from the first step on, the callbacks own the Commit. It has to be
    // made by make_shared, as the steps call shared_from_this().
    std::make_shared<Commit>(*this, std::move(files), std::move(then))->checkIds();
}

StoredFile FileStore::adopt(const std::filesystem::path& complete, const std::string& name,
                            std::uint64_t size, const std::string& sha256) {
    // The id is looked up before the bytes move, because the steps that follow skip checkIds().
    const std::string id = freshId();
    blobs_->adopt(id, complete);
    return index(id, name, size, sha256);
}

// The row of bytes stored under `id` already; without it, the bytes go again.
StoredFile FileStore::index(const std::string& id, const std::string& name, std::uint64_t size,
                            const std::string& sha256) {
    NewFile file = DescribeNewFile(id, name, size, sha256);
    return Await<std::vector<StoredFile>>([&](Completion<std::vector<StoredFile>> then) {
               // Starts at the last step with no received files, as the bytes are complete
               // already. One add() gives one stored file, which front() takes.
               auto commit =
                   std::make_shared<Commit>(*this, std::vector<ReceivedFile>(), std::move(then));
               commit->add(file.stored, file.row);
               commit->index();
           })
        .front();
}

std::optional<DownloadFile> FileStore::openForDownload(std::string_view id, std::string_view name) {
    return Await<std::optional<DownloadFile>>([&](Completion<std::optional<DownloadFile>> then) {
        openForDownloadThen(std::string(id), std::string(name), std::move(then));
    });
}

void FileStore::openForDownloadThen(std::string id, std::string name,
                                    Completion<std::optional<DownloadFile>> then) {
    catalog_->findThen(std::move(id), [this, name = std::move(name), then = std::move(then),
                                       flight = std::make_shared<Flight>(*this)](
                                          std::exception_ptr failure, std::optional<IndexRow> row) {
        std::optional<DownloadFile> file;
        // What opened() throws is turned into an answer, so that the caller hears of it through
        // `then` and it does not escape into the catalog's callback.
        try {
            if (failure)
                std::rethrow_exception(failure);
            file = opened(row, name);
        } catch (...) {
            return then(std::current_exception(), std::nullopt);
        }
        // Outside the try block: were `then` to throw inside it, it would be called a second time.
        then(nullptr, std::move(file));
    });
}

std::optional<DownloadFile> FileStore::opened(const std::optional<IndexRow>& row,
                                              std::string_view name) {
    // A wrong name gets the same answer as an unknown id, and so does a row whose bytes are gone
    // below.
    if (!row || row->name != name)
        return std::nullopt;
    auto source = blobs_->open(row->id);
    if (!source)
        return std::nullopt;
    {
        // Noted only once the bytes could be opened, and for the start of the download, not its
        // end. The lock covers the map alone, not the opening.
        std::lock_guard lock(downloadsMutex_);
        downloads_[row->id] = NowMilliseconds();
    }
    return DownloadFile{std::move(*source), row->size, row->sha256, row->name};
}

void FileStore::writeDownloadTimes() {
    std::unordered_map<std::string, std::int64_t> taken;
    {
        std::lock_guard lock(downloadsMutex_);
        // Swapped out so that downloads can go on noting times while the catalog writes.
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
            // A time noted meanwhile wins if it is later: 1000 put back over 1500 leaves 1500. An
            // id not noted since starts at 0 and becomes 1000.
            std::int64_t& kept = downloads_[id];
            kept = std::max(kept, at);
        }
        throw;
    }
}

void FileStore::remove(const std::string& id) {
    // When the second call throws, the row is gone already, so the file is no longer found though
    // its bytes remain.
    catalog_->remove(id);
    blobs_->remove(id);
}

SweepTally FileStore::removeExpired(std::chrono::milliseconds age) {
    // Before the sweep is asked for, so this node's times reach the catalog even if another node
    // sweeps. Without them a file downloaded a minute ago could expire by its old time.
    writeDownloadTimes();
    SweepTally tally;
    catalog_->asSoleSweeper([&] {
        // Read once, so each batch works to the same cutoff.
        const std::int64_t now = NowMilliseconds();
        // Row first: a file without its row is never served, and a later sweep takes it. A batch
        // at a time, so that no statement and no request grows with the number of files.
        for (;;) {
            const auto ids = catalog_->removeLastUsedBefore(now - age.count(), sweepBatch_);
            removeBlobs(ids);
            tally.expired += ids.size();
            // A short batch is the last: with batches of 1000, 2300 expired files take rounds of
            // 1000, 1000 and 300, and exactly 2000 take a third, empty one. The batch size must be
            // above zero, as 0 < 0 would never end the loop.
            if (ids.size() < sweepBatch_)
                break;
        }
        if (!blobs_->shared())
            return;
        blobs_->listInPages(sweepBatch_, [&](const std::vector<BlobEntry>& page) {
            // With now at 100000 and a grace of 60000, only files written before 40000 are looked
            // at.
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
    // Asked after the page was listed, so a row written in between still saves its file.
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
    // Five asked for and two kept make three gone. This relies on the store naming only ids it was
    // given.
    return ids.size() - kept.size();
}

void FileStore::noteFull() {
    // Kept as a bare tick count so that an atomic can hold it without a mutex. Each call moves the
    // end on: noted at 0 s and again at 10 s, the store seems full until 25 s.
    fullUntil_ = (std::chrono::steady_clock::now() + kFullRemembered).time_since_epoch().count();
}

bool FileStore::seemsFull() const {
    return std::chrono::steady_clock::now().time_since_epoch().count() < fullUntil_;
}

void FileStore::check() {
    // When neither answers, the blob store's failure is the one raised.
    blobs_->check();
    catalog_->check();
}

std::size_t FileStore::count() const {
    return catalog_->count();
}

// Temporary files of uploads that never finished, files whose index row was never written and rows
// whose file is gone. Only names this store makes are touched.
void FileStore::removeLeftovers() {
    // To be called before uploads start: one whose bytes are complete but whose row is still to
    // come would look like a leftover. With rows A and B and bytes B and C, C's bytes and A's row
    // go and B stays.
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
