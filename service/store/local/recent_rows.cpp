/*
 * Serves copies of index rows from memory under one mutex. A caller reads era() before asking the
 * index and hands it to keep() with the row; forget() moves the era on, which makes rows looked up
 * earlier unwelcome.
 */
#include "recent_rows.h"

#include <algorithm>

namespace orvanta::service {

std::optional<IndexRow> RecentRows::find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const auto found = rows_.find(std::string(id));
    if (found == rows_.end())
        return std::nullopt;
    return found->second;
}

RecentRows::Era RecentRows::era() const {
    std::lock_guard lock(mutex_);
    return era_;
}

// Full, it starts again empty: the files downloaded often are back at their next download.
void RecentRows::keep(const IndexRow& row, Era lookedUpIn) {
    std::lock_guard lock(mutex_);
    // Looked up in era 4, with a removal since (era 5), the row may be of a removed file, so it is
    // not kept.
    if (lookedUpIn != era_)
        return;
    if (rows_.size() >= kMostRows)
        rows_.clear();
    rows_.insert_or_assign(row.id, row);
}

void RecentRows::forget(const std::vector<std::string>& ids) {
    std::lock_guard lock(mutex_);
    ++era_;
    for (const std::string& id : ids)
        rows_.erase(id);
}

void RecentRows::downloaded(const std::vector<DownloadTime>& downloads) {
    std::lock_guard lock(mutex_);
    for (const DownloadTime& download : downloads) {
        const auto found = rows_.find(download.id);
        // Times may come out of order; the later one stays.
        if (found != rows_.end())
            found->second.lastDownloadAt =
                std::max(found->second.lastDownloadAt.value_or(0), download.at);
    }
}

} // namespace orvanta::service
