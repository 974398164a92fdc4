#include "index_audit.h"

#include "sha256_hex.h"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvanta::load {

namespace {

constexpr int kHashers = 8;
constexpr const char* kRowsQuery = "SELECT id, name, size, sha256 FROM files";
constexpr std::string_view kTemporarySuffix = ".part";

struct CloseDatabase {
    void operator()(sqlite3* database) const { sqlite3_close(database); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

std::string ColumnBytes(sqlite3_stmt* statement, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return bytes ? std::string(bytes, std::size_t(sqlite3_column_bytes(statement, column)))
                 : std::string();
}

std::map<std::string, AuditedRow> ReadRows(const std::filesystem::path& indexPath) {
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(indexPath.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, CloseDatabase> database(opened);
    auto fail = [&](const std::string& what) {
        return std::runtime_error("Cannot " + what + " " + indexPath.string() + ": " +
                                  (opened ? sqlite3_errmsg(opened) : "out of memory"));
    };
    if (result != SQLITE_OK)
        throw fail("open");
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(database.get(), kRowsQuery, -1, &prepared, nullptr) != SQLITE_OK)
        throw fail("query");
    const std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
    std::map<std::string, AuditedRow> rows;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        AuditedRow& row = rows[ColumnBytes(statement.get(), 0)];
        row.name = ColumnBytes(statement.get(), 1);
        row.size = std::uint64_t(sqlite3_column_int64(statement.get(), 2));
        row.sha256 = ColumnBytes(statement.get(), 3);
    }
    if (step != SQLITE_DONE)
        throw fail("read");
    return rows;
}

UploadFate StoredFileFate(const std::filesystem::path& file, const AuditedRow& row) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error)
        return {Fate::Lost, file.string() + ": " + error.message()};
    if (size < row.size)
        return {Fate::Partial, file.string() + ": " + std::to_string(size) +
                                   " bytes, the row says " + std::to_string(row.size)};
    const auto sha256 = FileSha256Hex(file);
    if (!sha256)
        return {Fate::Lost, file.string() + ": cannot be read"};
    if (size != row.size || *sha256 != row.sha256)
        return {Fate::Corrupted, file.string() + ": SHA-256 or size differs from its row"};
    return {};
}

} // namespace

IndexAudit AuditIndex(const std::filesystem::path& dataDir) {
    IndexAudit audit;
    audit.rows = ReadRows(dataDir / "index.sqlite3");
    const std::filesystem::path store = dataDir / "store";

    std::vector<std::map<std::string, AuditedRow>::iterator> rows;
    for (auto row = audit.rows.begin(); row != audit.rows.end(); ++row)
        rows.push_back(row);
    std::atomic<std::size_t> next{0};
    {
        std::vector<std::jthread> hashers;
        for (int i = 0; i < kHashers; ++i) {
            hashers.emplace_back([&] {
                for (std::size_t at = next++; at < rows.size(); at = next++)
                    rows[at]->second.file =
                        StoredFileFate(store / rows[at]->first, rows[at]->second);
            });
        }
    }

    for (const auto& entry : std::filesystem::directory_iterator(store)) {
        const std::string name = entry.path().filename().string();
        if (audit.rows.contains(name))
            continue;
        ++(name.ends_with(kTemporarySuffix) ? audit.temporaryFiles : audit.unindexedFiles);
    }
    return audit;
}

UploadFate FateInIndex(const IndexAudit& audit, const AnsweredUpload& upload) {
    const auto row = audit.rows.find(upload.id);
    if (row == audit.rows.end())
        return {Fate::Lost, upload.id + ": no index row"};
    if (row->second.name != upload.name || row->second.size != upload.size ||
        row->second.sha256 != upload.sha256)
        return {Fate::Corrupted, upload.id + ": the index row differs from what was sent"};
    return row->second.file;
}

} // namespace orvanta::load
