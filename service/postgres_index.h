#pragma once

#include "file_index.h"
#include "postgres_database.h"

#include <functional>

namespace orvanta::service {

// The index of the stored files in PostgreSQL, shared by every node.
class PostgresIndex {
public:
    // Creates the table and its index when missing; several nodes may start at once.
    explicit PostgresIndex(PostgresDatabase& database);

    void insert(const IndexRow& row);
    std::optional<IndexRow> find(std::string_view id) const;
    void markDownloaded(std::string_view id, std::int64_t at);
    // Takes the rows last used before `cutoff` out of the index and names their files.
    std::vector<std::string> removeLastUsedBefore(std::int64_t cutoff);
    // Which of these ids have a row.
    std::vector<std::string> present(const std::vector<std::string>& ids) const;
    void remove(std::string_view id);
    std::size_t count() const;
    // Runs `sweep` unless another node is sweeping; false when it did not run.
    bool asSoleSweeper(const std::function<void()>& sweep);

private:
    PostgresDatabase& database_;
};

} // namespace orvanta::service
