#include "data_folder_store.h"

#include "data_folder_lock.h"
#include "file_index.h"
#include "folder_blob_store.h"

namespace orvanta::service {

namespace {

// Files listed and removed at a time when leftovers are cleared.
constexpr std::size_t kSweepBatch = 1000;

} // namespace

std::unique_ptr<FileStore> OpenDataFolderStore(const std::filesystem::path& dataDir) {
    auto lock = std::make_unique<DataFolderLock>(dataDir);
    auto blobs = std::make_unique<FolderBlobStore>(dataDir);
    auto catalog = std::make_unique<FileIndex>(dataDir / "index.sqlite3");
    auto store = std::make_unique<FileStore>(std::move(lock), std::move(blobs), std::move(catalog),
                                             std::chrono::milliseconds::zero(), kSweepBatch);
    store->removeLeftovers();
    return store;
}

} // namespace orvanta::service
