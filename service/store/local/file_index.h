#pragma once

#include "file_catalog.h"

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

// The SQLite index of the stored files. Safe to use from several threads.
class FileIndex : public FileCatalog {
public:
    explicit FileIndex(const std::filesystem::path& path);

    void insert(const IndexRow& row) override;
    std::optional<IndexRow> find(std::string_view id) const override;
    void markDownloaded(std::string_view id, std::int64_t at) override;
    std::vector<std::string> removeLastUsedBefore(std::int64_t cutoff) override;
    std::vector<std::string> present(const std::vector<std::string>& ids) const override;
    std::vector<std::string> ids() const override;
    void remove(std::string_view id) override;
    std::size_t count() const override;
    // The data folder's lock keeps every other process out: the sweep always runs.
    bool asSoleSweeper(const std::function<void()>& sweep) override;

private:
    struct Close {
        void operator()(sqlite3* database) const;
    };
    mutable std::mutex mutex_;
    std::unique_ptr<sqlite3, Close> database_;
};

} // namespace orvanta::service
