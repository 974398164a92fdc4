#include "file_store.h"

#include "random_text.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace orvanta::service {

namespace {

constexpr std::size_t IdLength = 12;
constexpr std::size_t DeleteKeyLength = 20;
constexpr std::size_t WriteBuffer = 256 * 1024;
// Received bytes go to disk in steps of this while the upload runs, so that the sync before the
// file is committed waits for little more than the last step, as several uploads run at once.
constexpr std::uint64_t WriteBackStep = 8 * 1024 * 1024;
constexpr std::string_view TemporaryPrefix = "upload-";
constexpr std::string_view TemporarySuffix = ".part";

std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool LooksLikeId(const std::string& name) {
    return name.size() == IdLength && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c));
           });
}

bool LooksTemporary(const std::string& name) {
    return name.starts_with(TemporaryPrefix) && name.ends_with(TemporarySuffix);
}

// The store's folder inside the (locked) data folder.
std::filesystem::path PreparedFolder(const std::filesystem::path& dataDir) {
    std::filesystem::create_directory(dataDir / "store");
    return dataDir / "store";
}

// A rename is durable only once the folder that holds it is flushed.
void SyncFolder(const std::filesystem::path& folder) {
    if (FileDescriptor handle = FileDescriptor::OpenForReading(folder))
        handle.sync();
}

} // namespace

PendingFile::PendingFile(std::filesystem::path temporary)
    : temporary_(std::move(temporary)), file_(FileDescriptor::CreateNew(temporary_)) {
    buffer_.reserve(WriteBuffer);
}

PendingFile::~PendingFile() {
    if (!temporary_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
    }
}

void PendingFile::write(std::string_view bytes) {
    hash_.update(bytes);
    size_ += bytes.size();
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

void PendingFile::flush() {
    file_.writeAll(buffer_);
    written_ += buffer_.size();
    buffer_.clear();
}

FileStore::FileStore(const std::filesystem::path& dataDir)
    : lock_(dataDir), folder_(PreparedFolder(dataDir)), index_(dataDir / "index.sqlite3") {
    removeLeftovers();
}

std::unique_ptr<PendingFile> FileStore::receive() {
    const std::string name =
        std::string(TemporaryPrefix) + RandomAlphanumeric(16) + std::string(TemporarySuffix);
    return std::unique_ptr<PendingFile>(new PendingFile(folder_ / name));
}

StoredFile FileStore::commit(std::unique_ptr<PendingFile> file, const std::string& name) {
    file->flush();
    file->file_.sync();
    const std::string sha256 = file->hash_.hexDigest();

    std::string id;
    {
        // Only the choice of a free id and the rename to it need to be alone.
        std::lock_guard lock(commitMutex_);
        do {
            id = RandomAlphanumeric(IdLength);
        } while (index_.find(id) || std::filesystem::exists(pathOf(id)));
        std::filesystem::rename(file->temporary_, pathOf(id));
        file->temporary_.clear();
    }
    SyncFolder(folder_);

    StoredFile stored{id, RandomAlphanumeric(DeleteKeyLength), name, file->size()};
    try {
        index_.insert(IndexRow{id, Sha256Hex(stored.deleteKey), name, stored.size, sha256,
                               NowMilliseconds(), std::nullopt});
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(pathOf(id), ignored);
        throw;
    }
    return stored;
}

std::optional<DownloadFile> FileStore::openForDownload(std::string_view id, std::string_view name) {
    const auto row = index_.find(id);
    if (!row || row->name != name)
        return std::nullopt;
    auto file = std::make_shared<FileDescriptor>(FileDescriptor::OpenForReading(pathOf(id)));
    if (!*file)
        return std::nullopt;
    index_.markDownloaded(id, NowMilliseconds());
    return DownloadFile{file, file->size(), row->sha256, row->name};
}

void FileStore::remove(const std::string& id) {
    std::error_code ignored;
    std::filesystem::remove(pathOf(id), ignored);
    index_.remove(id);
}

std::size_t FileStore::removeExpired(std::chrono::milliseconds age) {
    const auto expired = index_.idsLastUsedBefore(NowMilliseconds() - age.count());
    for (const std::string& id : expired) {
        std::error_code ignored;
        std::filesystem::remove(pathOf(id), ignored);
        index_.remove(id);
    }
    return expired.size();
}

std::size_t FileStore::count() const {
    return index_.count();
}

// Temporary files of uploads that never finished, files whose index row was never written and rows
// whose file is gone. Only names this store makes are touched.
void FileStore::removeLeftovers() {
    const auto ids = index_.ids();
    const std::set<std::string> indexed(ids.begin(), ids.end());
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        const std::string name = entry.path().filename().string();
        if (LooksTemporary(name) || (LooksLikeId(name) && !indexed.contains(name)))
            std::filesystem::remove(entry.path());
    }
    for (const std::string& id : ids) {
        if (!std::filesystem::exists(pathOf(id)))
            index_.remove(id);
    }
}

std::filesystem::path FileStore::pathOf(std::string_view id) const {
    return folder_ / id;
}

} // namespace orvanta::service
