#pragma once

#include "file_catalog.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvanta::service {

// The index rows found lately, kept in memory so that a file downloaded again and again is not
// looked up in SQLite each time (its locks and page reads cost a small download more than its
// bytes). A row found in the index is kept only if no removal came while it was looked up, so a
// removed file is never served from here. Safe to use from several threads.
class RecentRows {
public:
    // Counts the removals: taken before the index is asked, given back with what it found.
    using Era = std::uint64_t;

    std::optional<IndexRow> find(std::string_view id) const;
    Era era() const;
    void keep(const IndexRow& row, Era lookedUpIn);
    void forget(const std::vector<std::string>& ids);
    void downloaded(const std::vector<DownloadTime>& downloads);

private:
    static constexpr std::size_t kMostRows = 16384;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, IndexRow> rows_;
    Era era_ = 0;
};

} // namespace orvanta::service
