#include "file_index.h"

#include <sqlite3.h>

#include <stdexcept>

namespace orvanta::service {

namespace {

constexpr const char* Schema = R"(
CREATE TABLE IF NOT EXISTS files (
    id TEXT PRIMARY KEY,
    delete_key_sha256 TEXT NOT NULL,
    name BLOB NOT NULL,
    size INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    uploaded_at INTEGER NOT NULL,
    last_download_at INTEGER
);
CREATE INDEX IF NOT EXISTS files_last_used ON files (coalesce(last_download_at, uploaded_at));
)";

[[noreturn]] void Fail(sqlite3* database, const std::string& what) {
    throw std::runtime_error("File index: " + what + ": " + sqlite3_errmsg(database));
}

// One prepared statement, finalized when it goes.
class Statement {
public:
    Statement(sqlite3* database, const char* sql) : database_(database) {
        if (sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr) != SQLITE_OK)
            Fail(database, "cannot prepare a query");
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view text) {
        check(
            sqlite3_bind_text(statement_, index, text.data(), int(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bindBlob(int index, std::string_view bytes) {
        check(sqlite3_bind_blob(statement_, index, bytes.data(), int(bytes.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t number) {
        check(sqlite3_bind_int64(statement_, index, number));
        return *this;
    }
    Statement& bind(int index, std::optional<std::int64_t> number) {
        check(number ? sqlite3_bind_int64(statement_, index, *number)
                     : sqlite3_bind_null(statement_, index));
        return *this;
    }

    // True while there is a row to read.
    bool step() {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            Fail(database_, "query failed");
        return false;
    }

    std::string text(int column) const {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return bytes ? std::string(bytes, std::size_t(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }
    std::int64_t number(int column) const { return sqlite3_column_int64(statement_, column); }
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

private:
    void check(int result) const {
        if (result != SQLITE_OK)
            Fail(database_, "cannot bind a value");
    }

    sqlite3* database_;
    sqlite3_stmt* statement_ = nullptr;
};

void Execute(sqlite3* database, const char* sql) {
    if (sqlite3_exec(database, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(database, "cannot set up");
}

std::vector<std::string> Ids(Statement& statement) {
    std::vector<std::string> ids;
    while (statement.step())
        ids.push_back(statement.text(0));
    return ids;
}

} // namespace

void FileIndex::Close::operator()(sqlite3* database) const {
    sqlite3_close(database);
}

FileIndex::FileIndex(const std::filesystem::path& path) {
    sqlite3* database = nullptr;
    const int result =
        sqlite3_open_v2(path.c_str(), &database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    database_.reset(database);
    if (result != SQLITE_OK)
        Fail(database, "cannot open " + path.string());
    sqlite3_busy_timeout(database, 5000);
    Execute(database, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    Execute(database, Schema);
}

void FileIndex::insert(const IndexRow& row) {
    std::lock_guard lock(mutex_);
    Statement statement(database_.get(),
                        "INSERT INTO files (id, delete_key_sha256, name, size, sha256, "
                        "uploaded_at, last_download_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    statement.bind(1, row.id)
        .bind(2, row.deleteKeyHash)
        .bindBlob(3, row.name)
        .bind(4, std::int64_t(row.size))
        .bind(5, row.sha256)
        .bind(6, row.uploadedAt)
        .bind(7, row.lastDownloadAt);
    statement.step();
}

std::optional<IndexRow> FileIndex::find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    Statement statement(database_.get(),
                        "SELECT id, delete_key_sha256, name, size, sha256, uploaded_at, "
                        "last_download_at FROM files WHERE id = ?");
    statement.bind(1, id);
    if (!statement.step())
        return std::nullopt;
    IndexRow row;
    row.id = statement.text(0);
    row.deleteKeyHash = statement.text(1);
    row.name = statement.text(2);
    row.size = std::uint64_t(statement.number(3));
    row.sha256 = statement.text(4);
    row.uploadedAt = statement.number(5);
    if (!statement.isNull(6))
        row.lastDownloadAt = statement.number(6);
    return row;
}

void FileIndex::markDownloaded(std::string_view id, std::int64_t at) {
    std::lock_guard lock(mutex_);
    Statement statement(database_.get(), "UPDATE files SET last_download_at = ? WHERE id = ?");
    statement.bind(1, at).bind(2, id);
    statement.step();
}

std::vector<std::string> FileIndex::removeLastUsedBefore(std::int64_t cutoff) {
    std::lock_guard lock(mutex_);
    Statement statement(database_.get(),
                        "DELETE FROM files WHERE "
                        "coalesce(last_download_at, uploaded_at) < ? RETURNING id");
    statement.bind(1, cutoff);
    return Ids(statement);
}

std::vector<std::string> FileIndex::present(const std::vector<std::string>& ids) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& id : ids) {
        Statement statement(database_.get(), "SELECT id FROM files WHERE id = ?");
        statement.bind(1, id);
        if (statement.step())
            found.push_back(id);
    }
    return found;
}

bool FileIndex::asSoleSweeper(const std::function<void()>& sweep) {
    sweep();
    return true;
}

std::vector<std::string> FileIndex::ids() const {
    std::lock_guard lock(mutex_);
    Statement statement(database_.get(), "SELECT id FROM files");
    return Ids(statement);
}

void FileIndex::remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    Statement statement(database_.get(), "DELETE FROM files WHERE id = ?");
    statement.bind(1, id);
    statement.step();
}

std::size_t FileIndex::count() const {
    std::lock_guard lock(mutex_);
    Statement statement(database_.get(), "SELECT count(*) FROM files");
    statement.step();
    return std::size_t(statement.number(0));
}

} // namespace orvanta::service
