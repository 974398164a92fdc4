#include "blob_store.h"

#include "filled_text.h"
#include "store_error.h"
#include "store_texts.h"

#include <cstdio>
#include <vector>

namespace orvanta::service {

namespace {

constexpr std::size_t kCopyBlock = 1024 * 1024;

} // namespace

void BlobStore::adopt(const std::string& id, const std::filesystem::path& complete) {
    const FileDescriptor file = FileDescriptor::OpenForReading(complete);
    if (!file)
        throw StoreError(StoreFailureKind::Failed,
                         Filled(store_texts::AdoptedFileGone, complete.string()));
    auto writer = create(id);
    std::vector<char> block(kCopyBlock);
    std::uint64_t at = 0;
    while (const std::size_t got = file.readAt(at, block.data(), block.size())) {
        writer->write(std::string_view(block.data(), got));
        at += got;
    }
    writer->complete();
    std::filesystem::remove(complete);
}

std::vector<std::string> BlobStore::removeEach(const std::vector<std::string>& ids) {
    std::vector<std::string> kept;
    for (const std::string& id : ids) {
        try {
            remove(id);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Not removed: %s\n", error.what());
            kept.push_back(id);
        }
    }
    return kept;
}

} // namespace orvanta::service
