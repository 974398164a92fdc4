#include "resumable_rows.h"

#include "filled_text.h"
#include "postgres_index.h"
#include "store_texts.h"

namespace orvanta::service {

namespace {

// Any number of ours, the same on every node, apart from the index's locks.
constexpr std::int64_t kSchemaLock = 0x6f7276616e7461 + 2;

constexpr const char* kColumns =
    "id, length, name, metadata, file_id, coalesce(multipart_id, ''), upload_offset, parts_end, "
    "parts_hash, claim, created_at, active_at, stored";

// The columns in the order of kColumns.
ResumableRow RowAt(const SqlRows& rows, int i) {
    ResumableRow row;
    row.id = rows.text(i, 0);
    row.length = std::uint64_t(rows.number(i, 1));
    row.name = rows.bytes(i, 2);
    row.metadata = rows.text(i, 3);
    row.fileId = rows.text(i, 4);
    row.multipartId = rows.text(i, 5);
    row.offset = std::uint64_t(rows.number(i, 6));
    row.partsEnd = std::uint64_t(rows.number(i, 7));
    row.partsHash = rows.bytes(i, 8);
    row.claim = rows.number(i, 9);
    row.createdAt = rows.number(i, 10);
    row.activeAt = rows.number(i, 11);
    row.stored = rows.text(i, 12) == "t";
    return row;
}

std::vector<RemovedUpload> Removed(const SqlRows& rows) {
    std::vector<RemovedUpload> removed;
    for (int i = 0; i < rows.count(); ++i)
        removed.push_back({rows.text(i, 0), rows.text(i, 1), rows.text(i, 2) == "t"});
    return removed;
}

SqlValue Count(std::uint64_t value) {
    return SqlValue::Number(std::int64_t(value));
}

// A claim's write as one transaction: its check first, the rest only when the check touched a
// row, and then committed; `then` is told whether it was. A statement that fails closes the
// connection, which ends the transaction.
class ClaimedWrite final : public SqlConversation {
public:
    ClaimedWrite(std::vector<SqlStatement> statements, Completion<bool> then)
        : statements_(std::move(statements)), then_(std::move(then)) {}

    Step next(std::optional<SqlRows> answer, SqlStatement& statement) override {
        if (done_)
            return Step::End;
        if (sent_ == 2 && answer->count() == 0) {
            done_ = true;
            statement = {"ROLLBACK", {}};
            return Step::Send;
        }
        if (sent_ == 0) {
            statement = {"BEGIN", {}};
        } else if (sent_ - 1 < statements_.size()) {
            statement = std::move(statements_[sent_ - 1]);
        } else {
            claimed_ = true;
            done_ = true;
            statement = {"COMMIT", {}};
        }
        ++sent_;
        return Step::Send;
    }
    void ended(std::exception_ptr failure) override { then_(failure, !failure && claimed_); }

private:
    std::vector<SqlStatement> statements_; // the check first
    Completion<bool> then_;
    std::size_t sent_ = 0;
    bool done_ = false;
    bool claimed_ = false;
};

void AsClaim(PostgresDatabase& database, std::vector<SqlStatement> statements,
             Completion<bool> then) {
    database.loop().start(std::make_shared<ClaimedWrite>(std::move(statements), std::move(then)));
}

// The rows of one statement's answer, read by `read` (which may raise) and handed to `then`.
template <typename T, typename Read>
void Asked(PostgresDatabase& database, SqlStatement statement, Completion<T> then, Read read) {
    std::vector<SqlStatement> statements;
    statements.push_back(std::move(statement));
    database.loop().send(std::move(statements),
                         [then = std::move(then), read = std::move(read)](
                             std::exception_ptr failure, std::vector<SqlRows> answered) {
                             if (failure)
                                 return then(failure, T{});
                             T value{};
                             try {
                                 value = read(answered.front());
                             } catch (...) {
                                 return then(std::current_exception(), T{});
                             }
                             then(nullptr, std::move(value));
                         });
}

} // namespace

ResumableRows::ResumableRows(PostgresDatabase& database) : database_(database) {
    database_.withSession([](SqlSession& session) {
        session.run("BEGIN");
        session.run("SELECT pg_advisory_xact_lock($1)", {SqlValue::Number(kSchemaLock)});
        session.run("CREATE TABLE IF NOT EXISTS resumable_uploads ("
                    "id text PRIMARY KEY, "
                    "length bigint NOT NULL, "
                    "name bytea NOT NULL, "
                    "metadata text NOT NULL, "
                    "file_id text NOT NULL UNIQUE, "
                    "multipart_id text, "
                    "upload_offset bigint NOT NULL, "
                    "parts_end bigint NOT NULL, "
                    "parts_hash bytea NOT NULL, "
                    "claim bigint NOT NULL, "
                    "created_at bigint NOT NULL, "
                    "active_at bigint NOT NULL, "
                    "stored boolean NOT NULL)");
        session.run("CREATE INDEX IF NOT EXISTS resumable_uploads_active "
                    "ON resumable_uploads (active_at)");
        session.run("CREATE TABLE IF NOT EXISTS resumable_parts ("
                    "upload_id text NOT NULL REFERENCES resumable_uploads ON DELETE CASCADE, "
                    "number integer NOT NULL, "
                    "tag text NOT NULL, "
                    "PRIMARY KEY (upload_id, number))");
        session.run("CREATE TABLE IF NOT EXISTS resumable_pieces ("
                    "upload_id text NOT NULL REFERENCES resumable_uploads ON DELETE CASCADE, "
                    "start bigint NOT NULL, "
                    "bytes bytea NOT NULL, "
                    "PRIMARY KEY (upload_id, start))");
        session.run("COMMIT");
    });
}

void ResumableRows::create(const ResumableRow& row, Done then) const {
    Asked<bool>(
        database_,
        {"INSERT INTO resumable_uploads (id, length, name, metadata, file_id, "
         "multipart_id, upload_offset, parts_end, parts_hash, claim, created_at, active_at, "
         "stored) VALUES ($1, $2, $3, $4, $5, nullif($6, ''), 0, 0, $7, 0, $8, $8, false)",
         {SqlValue::Text(row.id), Count(row.length), SqlValue::Bytes(row.name),
          SqlValue::Text(row.metadata), SqlValue::Text(row.fileId), SqlValue::Text(row.multipartId),
          SqlValue::Bytes(row.partsHash), SqlValue::Number(row.createdAt)}},
        [then = std::move(then)](std::exception_ptr failure, bool) { then(failure); },
        [](const SqlRows&) { return true; });
}

void ResumableRows::find(std::string_view id, std::int64_t activeSince, std::int64_t createdSince,
                         Completion<std::optional<ResumableRow>> then) const {
    Asked<std::optional<ResumableRow>>(
        database_,
        {std::string("SELECT ") + kColumns +
             " FROM resumable_uploads WHERE id = $1 AND active_at >= $2 AND "
             "(stored OR created_at >= $3)",
         {SqlValue::Text(std::string(id)), SqlValue::Number(activeSince),
          SqlValue::Number(createdSince)}},
        std::move(then), [](const SqlRows& rows) -> std::optional<ResumableRow> {
            if (rows.count() == 0)
                return std::nullopt;
            return RowAt(rows, 0);
        });
}

// The pieces are read on the same connection right after the claim: written only by claims that
// still held the upload, they join end to end.
void ResumableRows::claim(std::string_view id, std::uint64_t offset, std::int64_t activeSince,
                          std::int64_t createdSince, std::int64_t now,
                          Completion<Claimed> then) const {
    const std::string upload(id);
    database_.loop().send(
        {{std::string("UPDATE resumable_uploads SET claim = claim + 1, active_at = $5 "
                      "WHERE id = $1 AND upload_offset = $2 AND NOT stored AND "
                      "active_at >= $3 AND created_at >= $4 RETURNING ") +
              kColumns,
          {SqlValue::Text(upload), Count(offset), SqlValue::Number(activeSince),
           SqlValue::Number(createdSince), SqlValue::Number(now)}},
         {"SELECT start, bytes FROM resumable_pieces WHERE upload_id = $1 ORDER BY start",
          {SqlValue::Text(upload)}}},
        [then = std::move(then)](std::exception_ptr failure, std::vector<SqlRows> answered) {
            if (failure)
                return then(failure, std::nullopt);
            if (answered[0].count() == 0)
                return then(nullptr, std::nullopt);
            Claimed claimed;
            try {
                ResumableRow row = RowAt(answered[0], 0);
                const SqlRows& pieces = answered[1];
                std::string bytes;
                for (int i = 0; i < pieces.count(); ++i) {
                    if (std::uint64_t(pieces.number(i, 0)) != row.partsEnd + bytes.size())
                        throw StoreError(StoreFailureKind::Unavailable,
                                         Filled(store_texts::PiecesApart, row.id));
                    bytes += pieces.bytes(i, 1);
                }
                if (row.partsEnd + bytes.size() != row.offset)
                    throw StoreError(StoreFailureKind::Unavailable,
                                     Filled(store_texts::PiecesShort, row.id));
                claimed.emplace(std::move(row), std::move(bytes));
            } catch (...) {
                return then(std::current_exception(), std::nullopt);
            }
            then(nullptr, std::move(claimed));
        });
}

void ResumableRows::recordPart(std::string_view id, std::int64_t claim, int number,
                               const std::string& tag, std::uint64_t partsEnd,
                               const std::string& partsHash, std::int64_t now,
                               Completion<bool> then) const {
    const std::string upload(id);
    AsClaim(database_,
            {{"UPDATE resumable_uploads SET parts_end = $3, parts_hash = $4, "
              "upload_offset = greatest(upload_offset, $3), active_at = $5 "
              "WHERE id = $1 AND claim = $2 RETURNING id",
              {SqlValue::Text(upload), SqlValue::Number(claim), Count(partsEnd),
               SqlValue::Bytes(partsHash), SqlValue::Number(now)}},
             {"INSERT INTO resumable_parts (upload_id, number, tag) VALUES ($1, $2, $3) "
              "ON CONFLICT (upload_id, number) DO UPDATE SET tag = excluded.tag",
              {SqlValue::Text(upload), SqlValue::Number(number), SqlValue::Text(tag)}},
             {"DELETE FROM resumable_pieces WHERE upload_id = $1 AND start < $2",
              {SqlValue::Text(upload), Count(partsEnd)}}},
            std::move(then));
}

void ResumableRows::recordPiece(std::string_view id, std::int64_t claim, std::uint64_t start,
                                std::string_view bytes, std::int64_t now,
                                Completion<bool> then) const {
    const std::string upload(id);
    AsClaim(database_,
            {{"UPDATE resumable_uploads SET upload_offset = $4, active_at = $5 "
              "WHERE id = $1 AND claim = $2 AND upload_offset = $3 RETURNING id",
              {SqlValue::Text(upload), SqlValue::Number(claim), Count(start),
               Count(start + bytes.size()), SqlValue::Number(now)}},
             {"INSERT INTO resumable_pieces (upload_id, start, bytes) VALUES ($1, $2, $3)",
              {SqlValue::Text(upload), Count(start), SqlValue::Bytes(std::string(bytes))}}},
            std::move(then));
}

void ResumableRows::parts(std::string_view id,
                          Completion<std::vector<std::pair<int, std::string>>> then) const {
    Asked<std::vector<std::pair<int, std::string>>>(
        database_,
        {"SELECT number, tag FROM resumable_parts WHERE upload_id = $1 ORDER BY number",
         {SqlValue::Text(std::string(id))}},
        std::move(then), [](const SqlRows& rows) {
            std::vector<std::pair<int, std::string>> parts;
            for (int i = 0; i < rows.count(); ++i)
                parts.emplace_back(int(rows.number(i, 0)), rows.text(i, 1));
            return parts;
        });
}

void ResumableRows::complete(std::string_view id, std::int64_t claim, const IndexRow& file,
                             std::int64_t now, Completion<bool> then) const {
    const std::string upload(id);
    AsClaim(database_,
            {{"UPDATE resumable_uploads SET stored = true, upload_offset = length, "
              "active_at = $3 WHERE id = $1 AND claim = $2 AND NOT stored RETURNING id",
              {SqlValue::Text(upload), SqlValue::Number(claim), SqlValue::Number(now)}},
             InsertIndexRowStatement(file),
             {"DELETE FROM resumable_pieces WHERE upload_id = $1", {SqlValue::Text(upload)}},
             {"DELETE FROM resumable_parts WHERE upload_id = $1", {SqlValue::Text(upload)}}},
            std::move(then));
}

// One transaction, so that the upload and its stored file leave the index together: no download
// finds the file once its upload is gone. The upload's row is locked first, so that the file's
// row is looked for only once a completion under way has committed it.
void ResumableRows::remove(std::string_view id,
                           Completion<std::optional<RemovedUpload>> then) const {
    const std::string upload(id);
    database_.loop().send(
        {{"BEGIN", {}},
         {"SELECT 1 FROM resumable_uploads WHERE id = $1 FOR UPDATE", {SqlValue::Text(upload)}},
         {"DELETE FROM files WHERE id IN "
          "(SELECT file_id FROM resumable_uploads WHERE id = $1 AND stored)",
          {SqlValue::Text(upload)}},
         {"DELETE FROM resumable_uploads WHERE id = $1 "
          "RETURNING file_id, coalesce(multipart_id, ''), stored",
          {SqlValue::Text(upload)}},
         {"COMMIT", {}}},
        [then = std::move(then)](std::exception_ptr failure, std::vector<SqlRows> answered) {
            if (failure)
                return then(failure, std::nullopt);
            std::vector<RemovedUpload> removed;
            try {
                removed = Removed(answered[3]);
            } catch (...) {
                return then(std::current_exception(), std::nullopt);
            }
            if (removed.empty())
                return then(nullptr, std::nullopt);
            then(nullptr, removed.front());
        });
}

std::vector<RemovedUpload> ResumableRows::removeExpired(std::int64_t activeSince,
                                                        std::int64_t createdSince) {
    return Removed(database_.run(
        "DELETE FROM resumable_uploads WHERE active_at < $1 OR (NOT stored AND created_at < $2) "
        "RETURNING file_id, coalesce(multipart_id, ''), stored",
        {SqlValue::Number(activeSince), SqlValue::Number(createdSince)}));
}

} // namespace orvanta::service
