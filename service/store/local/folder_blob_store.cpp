#include "folder_blob_store.h"

#include "file_catalog.h"
#include "filled_text.h"
#include "random_text.h"
#include "store_error.h"
#include "store_texts.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvanta::service {

namespace {

// Received bytes go to disk in steps of this while the upload runs, so that the sync before the
// file is committed waits for little more than the last step. Small enough that many uploads at
// once, each at its first steps early, keep the disk busy from the start rather than from halfway.
constexpr std::uint64_t kWriteBackStep = 2 * 1024 * 1024;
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

// Writes what it is handed as it comes: the pieces the server reads are large enough, and a
// buffer of its own would be a copy and memory held for every file.
class FolderBlobWriter final : public BlobWriter {
public:
    FolderBlobWriter(std::filesystem::path temporary, std::filesystem::path final)
        : temporary_(std::move(temporary)), final_(std::move(final)),
          file_(FileDescriptor::CreateNew(temporary_)) {}
    ~FolderBlobWriter() override {
        if (!temporary_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(temporary_, ignored);
        }
    }

    void write(std::string_view bytes) override {
        file_.writeAll(bytes);
        written_ += bytes.size();
        if (written_ - writtenBack_ >= kWriteBackStep)
            startWriteBack();
    }

    void close() override {
        if (!file_)
            return;
        startWriteBack();
        file_ = FileDescriptor();
    }

    void complete() override {
        flush();
        publish();
        SyncFolder(final_.parent_path());
    }

    // The bytes on disk, through a descriptor opened again once the writer was closed.
    void flush() {
        if (file_)
            file_.sync();
        else
            OpenedAgain().sync();
    }

    // Under its id, never over another file of the same id; durable once the folder is flushed.
    void publish() {
        if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) !=
            0)
            throw StoreError(
                StoreFailureKind::Failed,
                Filled(store_texts::CannotStore, final_.string(), std::strerror(errno)));
        temporary_.clear();
    }

private:
    void startWriteBack() {
        file_.startWriteBack(writtenBack_, written_ - writtenBack_);
        writtenBack_ = written_;
    }

    FileDescriptor OpenedAgain() const {
        FileDescriptor file = FileDescriptor::OpenForReading(temporary_);
        if (!file)
            throw StoreError(
                StoreFailureKind::Failed,
                Filled(store_texts::StoredFileGone, final_.string(), temporary_.string()));
        return file;
    }

    std::filesystem::path temporary_;
    const std::filesystem::path final_;
    FileDescriptor file_;
    std::uint64_t written_ = 0;     // handed to the file
    std::uint64_t writtenBack_ = 0; // of which write-back was started
};

} // namespace

FolderBlobStore::FolderBlobStore(const std::filesystem::path& dataDir)
    : folder_(PreparedFolder(dataDir)), folderSyncs_([this](const auto&) { SyncFolder(folder_); }) {
}

std::unique_ptr<BlobWriter> FolderBlobStore::create(const std::string& id) {
    const std::string temporary =
        std::string(kTemporaryPrefix) + RandomAlphanumeric(16) + std::string(kTemporarySuffix);
    return std::make_unique<FolderBlobWriter>(folder_ / temporary, folder_ / id);
}

void FolderBlobStore::adopt(const std::string& id, const std::filesystem::path& complete) {
    const std::filesystem::path final = folder_ / id;
    if (::renameat2(AT_FDCWD, complete.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0)
        throw StoreError(StoreFailureKind::Failed,
                         Filled(store_texts::CannotStore, final.string(), std::strerror(errno)));
    folderSyncs_.add({});
    SyncFolder(complete.parent_path());
}

// The data of every file first, then the names, then the folder that holds them once: a file is
// never under its id before its bytes are on disk.
void FolderBlobStore::complete(const std::vector<BlobWriter*>& writers) {
    if (writers.size() <= kFilesFlushedOneByOne) {
        for (BlobWriter* writer : writers)
            static_cast<FolderBlobWriter*>(writer)->flush();
    } else {
        for (BlobWriter* writer : writers)
            writer->close();
        FileDescriptor folder = FileDescriptor::OpenForReading(folder_);
        if (!folder)
            throw StoreError(StoreFailureKind::Failed,
                             Filled(store_texts::StoreFolderGone, folder_.string()));
        folder.syncFileSystem();
    }
    for (BlobWriter* writer : writers)
        static_cast<FolderBlobWriter*>(writer)->publish();
    folderSyncs_.add({});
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
