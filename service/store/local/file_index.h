#pragma once

#include "commit_group.h"
#include "file_catalog.h"
#include "recent_rows.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace orvanta::service {

// The SQLite index of the stored files, in WAL mode: one connection writes, under a lock; finds
// go through read connections of their own beside it, so that a download never waits for a
// write, and the rows found lately are kept in memory. Every statement is prepared once. Safe to
// use from several threads: the rows of uploads that come while a commit runs go in together with
// the next, so that they wait for one sync of the log rather than one each.
class FileIndex : public FileCatalog {
public:
    explicit FileIndex(const std::filesystem::path& path);
    ~FileIndex() override;

    void insert(const std::vector<IndexRow>& rows) override;
    std::optional<IndexRow> find(std::string_view id) const override;
    void markDownloaded(const std::vector<DownloadTime>& downloads) override;
    std::vector<std::string> removeLastUsedBefore(std::int64_t cutoff, std::size_t limit) override;
    std::vector<std::string> present(const std::vector<std::string>& ids) const override;
    std::vector<std::string> ids() const override;
    void remove(std::string_view id) override;
    std::size_t count() const override;
    void check() const override;
    // The data folder's lock keeps every other process out: the sweep always runs.
    bool asSoleSweeper(const std::function<void()>& sweep) override;

    class Statement;

private:
    class Use;
    struct Writer;
    struct Reader;
    struct Close {
        void operator()(sqlite3* database) const;
    };
    using Inserts = CommitGroup<const std::vector<IndexRow>*>;
    void commitTogether(const std::vector<Inserts::Entry*>& uploads);
    void commit(const std::vector<Inserts::Entry*>& uploads);
    std::unique_ptr<Reader> takeReader() const;
    void giveBack(std::unique_ptr<Reader> reader) const;
    // The writer's statements that `steps` runs, as one transaction: rolled back when it raises.
    // The caller holds mutex_.
    void inTransaction(const std::function<void()>& steps);

    const std::filesystem::path path_;
    mutable std::mutex mutex_; // the writer's
    std::unique_ptr<sqlite3, Close> database_;
    std::unique_ptr<Writer> writer_; // goes before its connection
    Inserts inserts_;
    mutable RecentRows recent_;
    mutable std::mutex readersMutex_;
    mutable std::vector<std::unique_ptr<Reader>> readers_; // idle
};

} // namespace orvanta::service
