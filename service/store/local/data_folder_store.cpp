/*
 * Puts together the store of one data folder, from its lock, its blobs and its SQLite index, and
 * clears leftovers before handing it out.
 */
#include "data_folder_store.h"

#include "data_folder_lock.h"
#include "file_index.h"
#include "folder_blob_store.h"

namespace orvanta::service {

std::unique_ptr<FileStore> OpenDataFolderStore(const std::filesystem::path& dataDir,
                                               std::size_t sweepBatch) {
    // Taken first, so that nothing in the folder is opened or removed without it.
    auto lock = std::make_unique<DataFolderLock>(dataDir);
    auto blobs = std::make_unique<FolderBlobStore>(dataDir);
    auto catalog = std::make_unique<FileIndex>(dataDir / "index.sqlite3");
    auto store = std::make_unique<FileStore>(std::move(lock), std::move(blobs), std::move(catalog),
                                             std::chrono::milliseconds::zero(), sweepBatch);
    store->removeLeftovers();
    return store;
}

} // namespace orvanta::service
