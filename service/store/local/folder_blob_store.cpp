#include "folder_blob_store.h"

#include "file_catalog.h"
#include "filled_text.h"
#include "random_text.h"
#include "store_error.h"
#include "store_texts.h"
#include "work_threads.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvanta::service {

namespace {

// Received bytes go to disk in steps of this while the upload runs, so that the sync before the
// file is committed waits for little more than the last step. Small enough that many uploads at
// once, each at its first steps early, keep the disk busy from the start rather than from halfway.
constexpr std::uint64_t kWriteBackStep = 2 * 1024 * 1024;
// Starting write-back waits while the disk's queue is full: a few threads keep it full. Each step
// waiting holds its file open; past this many, a step is left to the next (which then covers
// both) or to the sync.
constexpr unsigned kWriteBackThreads = 2;
constexpr std::size_t kWriteBacksQueued = 16;
// The syncs of uploads that complete together are shared, so as many may wait on them at once as
// uploads arrive together. Past this many waiting, an upload completes on its request's thread.
constexpr unsigned kCompletionThreads = 64;
constexpr std::size_t kCompletionsQueued = 1024;
// Each file flushed on its own waits for a journal commit of its own (about 0.8 ms on this
// machine's ext4: 4 s for 5,000 small files); past this many, one flush of the file system
// waits once for all of them.
constexpr std::size_t kFilesFlushedOneByOne = 4;
constexpr std::string_view kTemporaryPrefix = "upload-";
constexpr std::string_view kTemporarySuffix = ".part";

bool LooksTemporary(const std::string& name) {
    return name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix);
}

bool LooksLikeId(const std::string& name) {
    return name.size() == kFileIdLength && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c));
           });
}

// The store's folder inside the data folder. A data folder made here is private to this user; one
// that exists keeps its permissions.
std::filesystem::path PreparedFolder(const std::filesystem::path& dataDir) {
    if (std::filesystem::create_directories(dataDir))
        std::filesystem::permissions(dataDir, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(dataDir / "store");
    return dataDir / "store";
}

std::string TemporaryName() {
    return std::string(kTemporaryPrefix) + RandomAlphanumeric(16) + std::string(kTemporarySuffix);
}

[[noreturn]] void CannotStore(const std::filesystem::path& path) {
    throw StoreError(StoreFailureKind::Failed,
                     Filled(store_texts::CannotStore, path.string(), std::strerror(errno)));
}

// The server hands over a body in pieces of its read buffer (16 KiB): gathered to larger writes,
// the file system keeps them in larger pages and writes them back in larger requests, which
// brings many uploads to disk at once in half the time.
constexpr std::size_t kGatheredWrite = 256 * 1024;

// Where the file system allows, the file has no name while it is written: its creation then
// leaves the folder alone (many uploads at once otherwise queue on the folder's lock while the
// file system looks for a free inode), and one link gives it its id. Such a file lives as long
// as its descriptor; elsewhere, and once another file of the same upload follows, it is written
// under a temporary name and renamed to its id.
//
// Write-back is started on threads of the store's, which share the descriptor: the call waits
// while the disk is busy, and the request's thread meanwhile serves other connections.
class FolderBlobWriter final : public BlobWriter {
public:
    FolderBlobWriter(FileDescriptor& folder, const std::filesystem::path& folderPath,
                     WorkThreads& writeBack, std::string id)
        : folder_(folder), folderPath_(folderPath), writeBack_(writeBack), id_(std::move(id)) {
        if (FileDescriptor unnamed = FileDescriptor::CreateUnnamed(folder)) {
            file_ = std::make_shared<FileDescriptor>(std::move(unnamed));
        } else {
            temporary_ = TemporaryName();
            file_ = std::make_shared<FileDescriptor>(
                FileDescriptor::CreateNew(folderPath_ / temporary_));
        }
    }
    ~FolderBlobWriter() override {
        if (!temporary_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(folderPath_ / temporary_, ignored);
        }
    }

    // The gathered bytes never outgrow one write. A file of one piece takes no more memory than
    // its piece; one of more takes a buffer of one write's size, once.
    void write(std::string_view bytes) override {
        if (gathered_.size() + bytes.size() > kGatheredWrite)
            handGathered();
        if (bytes.size() >= kGatheredWrite)
            return hand(bytes);
        if (!gathered_.empty())
            gathered_.reserve(kGatheredWrite);
        gathered_.append(bytes);
    }

    // The last bytes go to disk with the sync that follows, or at flush() when another file of
    // the upload comes first. A file without a name keeps its descriptor: it would go with it.
    void close() override {
        handGathered();
        gathered_.shrink_to_fit();
        if (!temporary_.empty())
            file_.reset();
    }

    // Another file follows: this one's last bytes go to disk meanwhile, and it gives up its
    // descriptor, so that one upload holds few however many files it has.
    void flush() override {
        if (!file_)
            return;
        handGathered();
        gathered_.shrink_to_fit();
        startWriteBack();
        if (!temporary_.empty()) {
            file_.reset();
            return;
        }
        const std::string name = TemporaryName();
        if (!file_->linkAs(folder_, name))
            CannotStore(folderPath_ / name);
        temporary_ = name;
        file_.reset();
    }

    void complete() override {
        syncData();
        publish();
        syncLink();
        folder_.sync();
    }

    // The bytes on disk, through a descriptor opened again once the writer let its own go.
    void syncData() {
        if (file_) {
            handGathered();
            file_->sync();
        } else
            OpenedAgain().sync();
    }

    // Under its id, never over another file of the same id; durable once the folder is flushed
    // and syncLink() has ended.
    void publish() {
        if (temporary_.empty()) {
            if (!file_->linkAs(folder_, id_))
                CannotStore(folderPath_ / id_);
            linked_ = true;
            return;
        }
        if (::renameat2(folder_.fd(), temporary_.c_str(), folder_.fd(), id_.c_str(),
                        RENAME_NOREPLACE) != 0)
            CannotStore(folderPath_ / id_);
        temporary_.clear();
    }

    // A file linked in from no name is flushed again for its count of links, which a file system
    // without a journal writes with the file alone. Any time after publish().
    void syncLink() {
        if (!linked_)
            return;
        file_->sync();
        file_.reset();
        linked_ = false;
    }

private:
    void hand(std::string_view bytes) {
        file_->writeAll(bytes);
        written_ += bytes.size();
        if (written_ - writtenBack_ >= kWriteBackStep)
            startWriteBack();
    }

    void handGathered() {
        if (gathered_.empty())
            return;
        hand(gathered_);
        gathered_.clear();
    }

    // A step refused by a full queue is taken with the next.
    void startWriteBack() {
        if (written_ == writtenBack_)
            return;
        if (writeBack_.offer(
                [file = file_, offset = writtenBack_, length = written_ - writtenBack_] {
                    file->startWriteBack(offset, length);
                }))
            writtenBack_ = written_;
    }

    FileDescriptor OpenedAgain() const {
        FileDescriptor file = FileDescriptor::OpenForReading(folderPath_ / temporary_);
        if (!file)
            throw StoreError(StoreFailureKind::Failed,
                             Filled(store_texts::StoredFileGone, (folderPath_ / id_).string(),
                                    (folderPath_ / temporary_).string()));
        return file;
    }

    FileDescriptor& folder_;
    const std::filesystem::path& folderPath_;
    WorkThreads& writeBack_;
    const std::string id_;
    std::string temporary_; // the file's name until it has its id; none while it has no name
    bool linked_ = false;   // from no name, its count of links not yet flushed
    std::shared_ptr<FileDescriptor> file_; // with the write-back under way; none once given up
    std::string gathered_;                 // not yet handed to the file
    std::uint64_t written_ = 0;            // handed to the file
    std::uint64_t writtenBack_ = 0;        // of which write-back was started
};

} // namespace

FolderBlobStore::FolderBlobStore(const std::filesystem::path& dataDir)
    : folder_(PreparedFolder(dataDir)), folderHandle_(FileDescriptor::OpenForReading(folder_)),
      folderSyncs_([this](const auto&) { folderHandle_.sync(); }),
      writeBack_(kWriteBackThreads, kWriteBacksQueued),
      completions_(kCompletionThreads, kCompletionsQueued) {
    if (!folderHandle_)
        throw StoreError(StoreFailureKind::Unavailable,
                         Filled(store_texts::StoreFolderGone, folder_.string()));
}

std::unique_ptr<BlobWriter> FolderBlobStore::create(const std::string& id) {
    return std::make_unique<FolderBlobWriter>(folderHandle_, folder_, writeBack_, id);
}

void FolderBlobStore::adopt(const std::string& id, const std::filesystem::path& complete) {
    if (::renameat2(AT_FDCWD, complete.c_str(), folderHandle_.fd(), id.c_str(), RENAME_NOREPLACE) !=
        0)
        CannotStore(folder_ / id);
    folderSyncs_.add({});
    SyncFolder(complete.parent_path());
}

// The data of every file first, then the names, then the folder that holds them once: a file is
// never under its id before its bytes are on disk.
void FolderBlobStore::complete(const std::vector<BlobWriter*>& writers) {
    if (writers.size() <= kFilesFlushedOneByOne) {
        for (BlobWriter* writer : writers)
            static_cast<FolderBlobWriter*>(writer)->syncData();
    } else {
        for (BlobWriter* writer : writers)
            writer->close();
        folderHandle_.syncFileSystem();
    }
    for (BlobWriter* writer : writers)
        static_cast<FolderBlobWriter*>(writer)->publish();
    // The folder and the counts of links are flushed at once: neither needs the other first.
    folderSyncs_.add({}, [&] {
        for (BlobWriter* writer : writers)
            static_cast<FolderBlobWriter*>(writer)->syncLink();
    });
}

// On a thread of the store's: the request's thread serves other connections while the disk syncs.
void FolderBlobStore::completeThen(const std::vector<BlobWriter*>& writers, Done then) {
    if (!completions_.offer(
            [this, writers, then] { CompleteInPlace(then, [&] { complete(writers); }); }))
        CompleteInPlace(then, [&] { complete(writers); });
}

std::optional<BlobSource> FolderBlobStore::open(const std::string& id) {
    auto file = std::make_shared<FileDescriptor>(FileDescriptor::OpenForReading(folder_ / id));
    if (!*file)
        return std::nullopt;
    return BlobSource{std::move(file), nullptr};
}

void FolderBlobStore::check() {
    if (::access(folder_.c_str(), W_OK | X_OK) != 0)
        throw StoreError(
            StoreFailureKind::Unavailable,
            Filled(store_texts::StoreFolderUnwritable, folder_.string(), std::strerror(errno)));
}

void FolderBlobStore::remove(const std::string& id) {
    std::error_code ignored;
    std::filesystem::remove(folder_ / id, ignored);
}

void FolderBlobStore::listInPages(std::size_t size, const Page& take) {
    std::vector<BlobEntry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        if (entries.size() == size) {
            take(entries);
            entries.clear();
        }
        const std::string name = entry.path().filename().string();
        if (!LooksLikeId(name))
            continue;
        std::error_code error;
        const auto written = std::filesystem::last_write_time(entry.path(), error);
        const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
        entries.push_back(
            {name,
             error ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count()});
    }
    if (!entries.empty())
        take(entries);
}

void FolderBlobStore::removeAbandoned() {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        if (LooksTemporary(entry.path().filename().string()))
            std::filesystem::remove(entry.path());
    }
}

} // namespace orvanta::service
