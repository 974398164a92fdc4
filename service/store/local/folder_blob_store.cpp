#include "folder_blob_store.h"

#include "file_catalog.h"
#include "filled_text.h"
#include "gathered_writes.h"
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

// Where the file system allows, the file has no name while it is written: its creation then
// leaves the folder alone (many uploads at once otherwise queue on the folder's lock while the
// file system looks for a free inode), and one link gives it its id. Such a file lives as long
// as its descriptor; elsewhere, and once another file of the same upload follows, it is written
// under a temporary name and renamed to its id.
class FolderBlobWriter final : public BlobWriter {
public:
    FolderBlobWriter(FileDescriptor& folder, const std::filesystem::path& folderPath,
                     WorkThreads& writeBack, std::string id)
        : folder_(folder), folderPath_(folderPath), id_(std::move(id)),
          writes_(Created(folder, folderPath, temporary_), 0, kWriteBackStep, writeBack) {}
    ~FolderBlobWriter() override {
        if (!temporary_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(folderPath_ / temporary_, ignored);
        }
    }

    void write(std::string_view bytes) override { writes_.write(bytes); }

    // The last bytes go to disk with the sync that follows, or at flush() when another file of
    // the upload comes first. A file without a name keeps its descriptor: it would go with it.
    void close() override {
        writes_.handGathered();
        if (!temporary_.empty())
            writes_.letGo();
    }

    // Another file follows: this one's last bytes go to disk meanwhile, and it gives up its
    // descriptor, so that one upload holds few however many files it has.
    void flush() override {
        if (!writes_.file())
            return;
        writes_.handGathered();
        writes_.startWriteBack();
        if (!temporary_.empty()) {
            writes_.letGo();
            return;
        }
        const std::string name = TemporaryName();
        if (!writes_.file()->linkAs(folder_, name))
            CannotStore(folderPath_ / name);
        temporary_ = name;
        writes_.letGo();
    }

    void complete() override {
        syncData();
        publish();
        syncLink();
        folder_.sync();
    }

    // The bytes on disk, through a descriptor opened again once the writer let its own go.
    void syncData() {
        if (FileDescriptor* file = writes_.file()) {
            writes_.handGathered();
            file->sync();
        } else
            OpenedAgain().sync();
    }

    // Under its id, never over another file of the same id; durable once the folder is flushed
    // and syncLink() has ended.
    void publish() {
        if (temporary_.empty()) {
            if (!writes_.file()->linkAs(folder_, id_))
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
        writes_.file()->sync();
        writes_.letGo();
        linked_ = false;
    }

private:
    // Without a name where the file system allows, else under `temporary`.
    static std::shared_ptr<FileDescriptor> Created(FileDescriptor& folder,
                                                   const std::filesystem::path& folderPath,
                                                   std::string& temporary) {
        if (FileDescriptor unnamed = FileDescriptor::CreateUnnamed(folder))
            return std::make_shared<FileDescriptor>(std::move(unnamed));
        temporary = TemporaryName();
        return std::make_shared<FileDescriptor>(FileDescriptor::CreateNew(folderPath / temporary));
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
    const std::string id_;
    std::string temporary_; // the file's name until it has its id; none while it has no name
    bool linked_ = false;   // from no name, its count of links not yet flushed
    GatheredWrites writes_; // after temporary_, which its file's creation sets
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
