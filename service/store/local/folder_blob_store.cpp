#include "folder_blob_store.h"

#include "file_catalog.h"
#include "random_text.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvanta::service {

namespace {

constexpr std::size_t WriteBuffer = 256 * 1024;
// Received bytes go to disk in steps of this while the upload runs, so that the sync before the
// file is committed waits for little more than the last step, as several uploads run at once.
constexpr std::uint64_t WriteBackStep = 8 * 1024 * 1024;
constexpr std::string_view TemporaryPrefix = "upload-";
constexpr std::string_view TemporarySuffix = ".part";

bool LooksTemporary(const std::string& name) {
    return name.starts_with(TemporaryPrefix) && name.ends_with(TemporarySuffix);
}

bool LooksLikeId(const std::string& name) {
    return name.size() == FileIdLength && std::all_of(name.begin(), name.end(), [](char c) {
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

class FolderBlobWriter final : public BlobWriter {
public:
    FolderBlobWriter(std::filesystem::path temporary, std::filesystem::path final)
        : temporary_(std::move(temporary)), final_(std::move(final)),
          file_(FileDescriptor::CreateNew(temporary_)) {
        buffer_.reserve(WriteBuffer);
    }
    ~FolderBlobWriter() override {
        if (!temporary_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(temporary_, ignored);
        }
    }

    void write(std::string_view bytes) override {
        if (buffer_.size() + bytes.size() > WriteBuffer)
            flush();
        if (bytes.size() >= WriteBuffer) {
            file_.writeAll(bytes);
            written_ += bytes.size();
        } else {
            buffer_.append(bytes);
        }
        if (written_ - writtenBack_ >= WriteBackStep) {
            file_.startWriteBack(writtenBack_, written_ - writtenBack_);
            writtenBack_ = written_;
        }
    }

    void complete() override {
        flush();
        file_.sync();
        // Never over another file of the same id.
        if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) !=
            0)
            throw std::runtime_error("Cannot store " + final_.string() + ": " +
                                     std::strerror(errno));
        temporary_.clear();
        // A rename is durable only once the folder that holds it is flushed.
        SyncFolder(final_.parent_path());
    }

private:
    void flush() {
        file_.writeAll(buffer_);
        written_ += buffer_.size();
        buffer_.clear();
    }

    std::filesystem::path temporary_;
    const std::filesystem::path final_;
    FileDescriptor file_;
    std::string buffer_;
    std::uint64_t written_ = 0;     // handed to the file
    std::uint64_t writtenBack_ = 0; // of which write-back was started
};

} // namespace

FolderBlobStore::FolderBlobStore(const std::filesystem::path& dataDir)
    : folder_(PreparedFolder(dataDir)) {}

std::unique_ptr<BlobWriter> FolderBlobStore::create(const std::string& id) {
    const std::string temporary =
        std::string(TemporaryPrefix) + RandomAlphanumeric(16) + std::string(TemporarySuffix);
    return std::make_unique<FolderBlobWriter>(folder_ / temporary, folder_ / id);
}

void FolderBlobStore::adopt(const std::string& id, const std::filesystem::path& complete) {
    const std::filesystem::path final = folder_ / id;
    if (::renameat2(AT_FDCWD, complete.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0)
        throw std::runtime_error("Cannot store " + final.string() + ": " + std::strerror(errno));
    SyncFolder(folder_);
    SyncFolder(complete.parent_path());
}

std::optional<BlobSource> FolderBlobStore::open(const std::string& id) {
    auto file = std::make_shared<FileDescriptor>(FileDescriptor::OpenForReading(folder_ / id));
    if (!*file)
        return std::nullopt;
    return BlobSource{std::move(file), nullptr};
}

void FolderBlobStore::remove(const std::string& id) {
    std::error_code ignored;
    std::filesystem::remove(folder_ / id, ignored);
}

std::vector<BlobEntry> FolderBlobStore::list() {
    std::vector<BlobEntry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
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
    return entries;
}

void FolderBlobStore::removeAbandoned() {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        if (LooksTemporary(entry.path().filename().string()))
            std::filesystem::remove(entry.path());
    }
}

} // namespace orvanta::service
