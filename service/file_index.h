#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace orvanta::service {

// One stored file. Times are milliseconds since the Unix epoch.
struct IndexRow {
    std::string id;
    std::string deleteKeyHash; // SHA-256 of the delete key: the key itself is never kept
    std::string name;          // bytes as sent, not necessarily UTF-8
    std::uint64_t size = 0;
    std::string sha256;
    std::int64_t uploadedAt = 0;
    std::optional<std::int64_t> lastDownloadAt;
};

// The SQLite index of the stored files. Safe to use from several threads.
class FileIndex {
public:
    explicit FileIndex(const std::filesystem::path& path);

    void insert(const IndexRow& row);
    std::optional<IndexRow> find(std::string_view id) const;
    void markDownloaded(std::string_view id, std::int64_t at);
    // Files whose last download, or upload when never downloaded, came before `cutoff`.
    std::vector<std::string> idsLastUsedBefore(std::int64_t cutoff) const;
    std::vector<std::string> ids() const;
    void remove(std::string_view id);
    std::size_t count() const;

private:
    struct Close {
        void operator()(sqlite3* database) const;
    };
    mutable std::mutex mutex_;
    std::unique_ptr<sqlite3, Close> database_;
};

} // namespace orvanta::service
