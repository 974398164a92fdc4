/*
 * Keeps the catalog in one SQLite file, with one writing connection under mutex_ and a pool of
 * read-only ones for find(). Inserts of many threads meet in a CommitGroup, whose leader writes
 * them in one transaction. Statements are prepared once and borrowed through a Use, which resets
 * them. recent_ can answer find() without SQLite, so removals and download times are passed on to
 * it before mutex_ is released.
 */
#include "file_index.h"

#include "filled_text.h"
#include "store_error.h"
#include "store_texts.h"

#include <sqlite3.h>

#include <exception>
#include <stdexcept>

namespace orvanta::service {

namespace {

// A file that has the table already keeps it as it is, so editing this text changes new files
// only. The index is on the same expression the expiry query compares, which is what lets SQLite
// use it there.
constexpr const char* kSchema = R"(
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

// RowOf() reads these columns by position, so the two must change together.
constexpr const char* kFindRow = "SELECT id, delete_key_sha256, name, size, sha256, uploaded_at, "
                                 "last_download_at FROM files WHERE id = ?";

// To be called straight after the failed call, as the next one on the connection may replace the
// message.
[[noreturn]] void Fail(sqlite3* database, const std::string& what) {
    throw StoreError(StoreFailureKind::Failed,
                     Filled(store_texts::IndexFailed, what, sqlite3_errmsg(database)));
}

void Execute(sqlite3* database, const char* sql) {
    if (sqlite3_exec(database, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(database, std::string("cannot run ") + sql);
}

} // namespace

// One statement, prepared once and finalized when it goes.
class FileIndex::Statement {
public:
    // The flag tells SQLite that the statement will be kept for long. After a failed prepare the
    // handle is null, so nothing is left to finalize.
    Statement(sqlite3* database, const char* sql) : database_(database) {
        if (sqlite3_prepare_v3(database, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_,
                               nullptr) != SQLITE_OK)
            Fail(database, "cannot prepare a query");
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, columns in text() and number() from 0. SQLite copies the bytes
    // here, so the caller's string may go before step().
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

    // Read as a blob, which serves TEXT and BLOB columns alike and keeps zero bytes inside a name.
    // SQLite gives a null pointer for NULL and for an empty blob; both become an empty string. The
    // length is asked after the bytes, the order SQLite wants.
    std::string text(int column) const {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return bytes ? std::string(bytes, std::size_t(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }
    std::int64_t number(int column) const { return sqlite3_column_int64(statement_, column); }
    // Needed because number() reads NULL as 0, which would pass for a time.
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

    // Ends a use: the statement is ready for the next, and holds no read open.
    void reset() {
        // The result is ignored: it only repeats the failure of the last step, which step() has
        // raised.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

private:
    void check(int result) const {
        if (result != SQLITE_OK)
            Fail(database_, "cannot bind a value");
    }

    sqlite3* database_;
    sqlite3_stmt* statement_ = nullptr;
};

// A use of a statement, which is reset when the use ends however it ends.
class FileIndex::Use {
public:
    explicit Use(Statement& statement) : statement_(statement) {}
    ~Use() { statement_.reset(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Statement* operator->() const { return &statement_; }
    Statement& operator*() const { return statement_; }

private:
    Statement& statement_;
};

struct FileIndex::Writer {
    // These statements share the one writing connection, so they are used under mutex_. BEGIN
    // IMMEDIATE takes the write lock at the start, so waiting for it happens there and not halfway
    // through. The max() keeps a download time from going back: 1000 written over 1500 leaves
    // 1500.
    explicit Writer(sqlite3* database)
        : insert(database, "INSERT INTO files (id, delete_key_sha256, name, size, sha256, "
                           "uploaded_at, last_download_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
          begin(database, "BEGIN IMMEDIATE"), commit(database, "COMMIT"),
          markDownloaded(database, "UPDATE files SET last_download_at = "
                                   "max(coalesce(last_download_at, 0), ?) WHERE id = ?"),
          removeLastUsedBefore(database,
                               "DELETE FROM files WHERE id IN (SELECT id FROM files WHERE "
                               "coalesce(last_download_at, uploaded_at) < ?1 LIMIT ?2) "
                               "RETURNING id"),
          present(database, "SELECT id FROM files WHERE id = ?"),
          ids(database, "SELECT id FROM files"), remove(database, "DELETE FROM files WHERE id = ?"),
          count(database, "SELECT count(*) FROM files") {}

    Statement insert, begin, commit, markDownloaded, removeLastUsedBefore, present, ids, remove,
        count;
};

// A connection that only reads, with its one statement: WAL lets readers go beside the writer.
struct FileIndex::Reader {
    explicit Reader(const std::filesystem::path& path) {
        sqlite3* opened = nullptr;
        // Opened without SQLite's own mutex: takeReader() hands a connection to one thread at a
        // time.
        const int result = sqlite3_open_v2(path.c_str(), &opened,
                                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        // Owned before the result is looked at, as a failed open usually leaves a handle too:
        // Fail() reads its message, and it must still be closed.
        database.reset(opened);
        if (result != SQLITE_OK)
            Fail(opened, "cannot open " + path.string());
        sqlite3_busy_timeout(opened, 5000);
        find = std::make_unique<Statement>(opened, kFindRow);
    }

    std::unique_ptr<sqlite3, Close> database;
    std::unique_ptr<Statement> find; // goes before its connection
};

void FileIndex::Close::operator()(sqlite3* database) const {
    // SQLite refuses to close a connection with statements not yet finalized, so those have to go
    // first.
    sqlite3_close(database);
}

namespace {

// Steps until no row is left, which also carries a DELETE with RETURNING to its end.
std::vector<std::string> Ids(FileIndex::Statement& statement) {
    std::vector<std::string> ids;
    while (statement.step())
        ids.push_back(statement.text(0));
    return ids;
}

IndexRow RowOf(const FileIndex::Statement& statement) {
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

} // namespace

FileIndex::FileIndex(const std::filesystem::path& path)
    : path_(path), inserts_([this](const auto& uploads) { commitTogether(uploads); }) {
    sqlite3* database = nullptr;
    const int result =
        sqlite3_open_v2(path.c_str(), &database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    database_.reset(database);
    if (result != SQLITE_OK)
        Fail(database, "cannot open " + path.string());
    sqlite3_busy_timeout(database, 5000);
    // Each commit is on disk before it returns: an upload is confirmed only once its row is.
    Execute(database, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    // The table has to exist before the Writer prepares its statements against it.
    Execute(database, kSchema);
    writer_ = std::make_unique<Writer>(database);
}

// Defined here, where Writer and Reader are complete types that their owning pointers can delete.
FileIndex::~FileIndex() = default;

void FileIndex::insert(const std::vector<IndexRow>& rows) {
    // Only a pointer is handed over. That holds because add() returns after the commit that took
    // it has ended, so the caller's rows outlive their use.
    inserts_.add(&rows);
}

// When the rows of several uploads cannot go in together, each upload goes on its own, so that
// one bad row fails only its own upload.
void FileIndex::commitTogether(const std::vector<Inserts::Entry*>& uploads) {
    try {
        commit(uploads);
    } catch (...) {
        // A lone upload has nothing to be parted from: its failure is raised, and the group sets
        // it on that one entry.
        if (uploads.size() == 1)
            throw;
        // The joint transaction was rolled back, so no row goes in twice. If the second of three
        // uploads has an id already present, the first and third still go in and only the second
        // fails.
        for (Inserts::Entry* upload : uploads) {
            try {
                commit({upload});
            } catch (...) {
                upload->failure = std::current_exception();
            }
        }
    }
}

void FileIndex::inTransaction(const std::function<void()>& steps) {
    {
        // Outside the try block, as a BEGIN that fails leaves nothing to roll back. The scope
        // resets the statement before the steps run. The caller must hold mutex_, or another
        // thread's statements would join this transaction.
        const Use begin(writer_->begin);
        begin->step();
    }
    try {
        steps();
        // Inside the try block, so that a COMMIT that fails is rolled back as well.
        const Use commit(writer_->commit);
        commit->step();
    } catch (...) {
        // A full disk may have ended the transaction already.
        if (!sqlite3_get_autocommit(database_.get()))
            sqlite3_exec(database_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// One transaction, so one sync of the index for all the files of these uploads.
void FileIndex::commit(const std::vector<Inserts::Entry*>& uploads) {
    std::lock_guard lock(mutex_);
    inTransaction([&] {
        for (const Inserts::Entry* upload : uploads) {
            for (const IndexRow& row : *upload->item) {
                // One use per row: the reset at the end of each round lets the next row be bound.
                const Use insert(writer_->insert);
                insert->bind(1, row.id)
                    .bind(2, row.deleteKeyHash)
                    .bindBlob(3, row.name)
                    .bind(4, std::int64_t(row.size))
                    .bind(5, row.sha256)
                    .bind(6, row.uploadedAt)
                    .bind(7, row.lastDownloadAt);
                // An id already in the table breaks the primary key and raises, which undoes the
                // whole transaction.
                insert->step();
            }
        }
    });
}

std::unique_ptr<FileIndex::Reader> FileIndex::takeReader() const {
    {
        std::lock_guard lock(readersMutex_);
        if (!readers_.empty()) {
            std::unique_ptr<Reader> reader = std::move(readers_.back());
            readers_.pop_back();
            return reader;
        }
    }
    // Opened outside the lock, so a slow open holds up no other look-up. The pool grows to the
    // largest number of look-ups that ran at once.
    return std::make_unique<Reader>(path_);
}

void FileIndex::giveBack(std::unique_ptr<Reader> reader) const {
    std::lock_guard lock(readersMutex_);
    readers_.push_back(std::move(reader));
}

std::optional<IndexRow> FileIndex::find(std::string_view id) const {
    if (auto kept = recent_.find(id))
        return kept;
    // Taken before the row is read, so that a change made during the read falls after this era and
    // not before it.
    const RecentRows::Era era = recent_.era();
    std::unique_ptr<Reader> reader = takeReader();
    std::optional<IndexRow> row;
    {
        // The scope ends the use before the reader goes back, where another thread may take it at
        // once. If a step throws, the reader is closed and not returned to the pool.
        const Use find(*reader->find);
        find->bind(1, id);
        if (find->step())
            row = RowOf(*find);
    }
    giveBack(std::move(reader));
    // Only rows that were found are kept; an unknown id is asked of SQLite each time.
    if (row)
        recent_.keep(*row, era);
    return row;
}

void FileIndex::markDownloaded(const std::vector<DownloadTime>& downloads) {
    std::lock_guard lock(mutex_);
    inTransaction([&] {
        for (const DownloadTime& download : downloads) {
            const Use mark(writer_->markDownloaded);
            mark->bind(1, download.at).bind(2, download.id);
            // An id whose row is gone matches nothing and is no failure, so a file removed since
            // its download does not hold up the others.
            mark->step();
        }
    });
    // After the commit, so recent_ does not hear of times that were rolled back.
    recent_.downloaded(downloads);
}

std::vector<std::string> FileIndex::removeLastUsedBefore(std::int64_t cutoff, std::size_t limit) {
    std::lock_guard lock(mutex_);
    // A single statement is its own transaction. With a cutoff of 5000, a file uploaded at 4000
    // and never downloaded goes, while one downloaded at 6000 stays, as does one last used at
    // exactly 5000.
    const Use remove(writer_->removeLastUsedBefore);
    remove->bind(1, cutoff);
    remove->bind(2, std::int64_t(limit));
    std::vector<std::string> removed = Ids(*remove);
    recent_.forget(removed);
    return removed;
}

std::vector<std::string> FileIndex::present(const std::vector<std::string>& ids) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    // One small query per id, so the SQL does not grow with the list. Ids come back in the order
    // asked.
    for (const std::string& id : ids) {
        const Use present(writer_->present);
        present->bind(1, id);
        if (present->step())
            found.push_back(id);
    }
    return found;
}

bool FileIndex::asSoleSweeper(const std::function<void()>& sweep) {
    // Called without mutex_, as the sweep calls methods of this index that lock it themselves.
    sweep();
    return true;
}

std::vector<std::string> FileIndex::ids() const {
    std::lock_guard lock(mutex_);
    const Use ids(writer_->ids);
    return Ids(*ids);
}

void FileIndex::remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    const Use remove(writer_->remove);
    remove->bind(1, id);
    // Removing an id that has no row changes nothing and raises nothing.
    remove->step();
    recent_.forget({std::string(id)});
}

std::size_t FileIndex::count() const {
    std::lock_guard lock(mutex_);
    const Use count(writer_->count);
    count->step();
    return std::size_t(count->number(0));
}

void FileIndex::check() const {
    std::lock_guard lock(mutex_);
    const Use count(writer_->count);
    // The number is not read: it is enough that SQLite can go through the table, as step() raises
    // when it cannot.
    count->step();
}

} // namespace orvanta::service
