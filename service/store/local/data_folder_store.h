#pragma once

#include "file_store.h"

#include <filesystem>
#include <memory>

namespace orvanta::service {

// The embedded default: the data folder, locked, holding the files and their SQLite index, with
// what an interrupted run left behind there removed. Raises StoreError when the folder
// cannot be used. A sweep takes `sweepBatch` files at a time.
std::unique_ptr<FileStore> OpenDataFolderStore(const std::filesystem::path& dataDir,
                                               std::size_t sweepBatch = 1000);

} // namespace orvanta::service
