#pragma once

#include "blob_store.h"
#include "commit_group.h"
#include "work_threads.h"

#include <filesystem>
#include <variant>

namespace orvanta::service {

// The stored files in a folder of the data folder, each under its id. A file is written without a
// name (or under a temporary one) and linked (or renamed) to its id once complete and flushed. The
// uploads that complete at once share one sync of the folder. The disk is waited for on threads of
// the store's own.
class FolderBlobStore : public BlobStore {
public:
    explicit FolderBlobStore(const std::filesystem::path& dataDir);

    std::unique_ptr<BlobWriter> create(const std::string& id) override;
    // By a rename: the file must be on the data folder's file system.
    void adopt(const std::string& id, const std::filesystem::path& complete) override;
    void complete(const std::vector<BlobWriter*>& writers) override;
    void completeThen(const std::vector<BlobWriter*>& writers, Done then) override;
    std::optional<BlobSource> open(const std::string& id) override;
    void remove(const std::string& id) override;
    void listInPages(std::size_t size, const Page& take) override;
    void check() override;
    bool shared() const override { return false; }
    void removeAbandoned() override;

private:
    const std::filesystem::path folder_;
    FileDescriptor folderHandle_; // held open: the files are made and named relative to it
    CommitGroup<std::monostate> folderSyncs_;
    // Last: they end, and what they hold goes, before the folder does.
    WorkThreads writeBack_;
    WorkThreads completions_;
};

} // namespace orvanta::service
