#pragma once

#include "file_catalog.h"
#include "postgres_database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::service {

// A resumable upload's row, as a node finds it. Times are milliseconds since the Unix epoch.
struct ResumableRow {
    std::string id;
    std::uint64_t length = 0;
    std::string name;
    std::string metadata;
    std::string fileId;         // the stored file's id, chosen at creation
    std::string multipartId;    // the object store's multipart upload; empty for one part
    std::uint64_t offset = 0;   // bytes that count: in parts, then in pieces
    std::uint64_t partsEnd = 0; // of which are in parts
    std::string partsHash;      // SHA-256 state of the bytes in parts
    std::int64_t claim = 0;     // the latest claim's number: only it writes
    std::int64_t createdAt = 0;
    std::int64_t activeAt = 0;
    bool stored = false;
};

// What a removal took away: the multipart upload to abort, or the stored file.
struct RemovedUpload {
    std::string fileId;
    std::string multipartId;
    bool stored = false;
};

// The resumable uploads of every node in PostgreSQL: a row each, the parts sent to the object
// store, and the pieces (the bytes past the last part, kept here until they fill one). Every
// write but the creation names its claim and changes nothing once a later claim was made.
class ResumableRows {
public:
    // Creates the tables when missing; several nodes may start at once.
    explicit ResumableRows(PostgresDatabase& database);

    // Each on the node's database loop: `then` runs on the loop's thread, with the failure or
    // with nothing and the answer.
    void create(const ResumableRow& row, Done then) const;
    // Nothing when unknown or not active since `activeSince` (an unfinished one also when
    // created before `createdSince`).
    void find(std::string_view id, std::int64_t activeSince, std::int64_t createdSince,
              Completion<std::optional<ResumableRow>> then) const;
    // Takes the upload for a new claim, when it is unfinished, active and at `offset`; the row
    // with the claim's number, and the bytes of its pieces.
    using Claimed = std::optional<std::pair<ResumableRow, std::string>>;
    void claim(std::string_view id, std::uint64_t offset, std::int64_t activeSince,
               std::int64_t createdSince, std::int64_t now, Completion<Claimed> then) const;
    // A part sent, up to `partsEnd`, with the hash state there: the pieces it holds go. False
    // when superseded.
    void recordPart(std::string_view id, std::int64_t claim, int number, const std::string& tag,
                    std::uint64_t partsEnd, const std::string& partsHash, std::int64_t now,
                    Completion<bool> then) const;
    // Bytes past the offset, which they move. False when superseded.
    void recordPiece(std::string_view id, std::int64_t claim, std::uint64_t start,
                     std::string_view bytes, std::int64_t now, Completion<bool> then) const;
    // The parts recorded, in order: number and ETag.
    void parts(std::string_view id,
               Completion<std::vector<std::pair<int, std::string>>> then) const;
    // Marks the upload stored and inserts its file's row, in one transaction. False when
    // superseded or ended.
    void complete(std::string_view id, std::int64_t claim, const IndexRow& file, std::int64_t now,
                  Completion<bool> then) const;
    // Ends the upload; a completed one's file leaves the index with it.
    void remove(std::string_view id, Completion<std::optional<RemovedUpload>> then) const;
    // The uploads not active since `activeSince`, and the unfinished ones created before
    // `createdSince`; for the sweeper, which waits for them.
    std::vector<RemovedUpload> removeExpired(std::int64_t activeSince, std::int64_t createdSince);

private:
    PostgresDatabase& database_;
};

} // namespace orvanta::service
