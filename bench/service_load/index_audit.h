#pragma once

#include "final_check.h"
#include "load_ledger.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace orvanta::load {

struct AuditedRow {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
    UploadFate file; // the stored file against its row: Lost when it is missing
};

// The service's data folder after it stopped: its index read-only, every row's file hashed.
struct IndexAudit {
    std::map<std::string, AuditedRow> rows; // by id
    std::size_t temporaryFiles = 0;         // transfers' files left in the store
    std::size_t unindexedFiles = 0;         // other files that no row names
};

// Raises std::runtime_error when the index cannot be read.
IndexAudit AuditIndex(const std::filesystem::path& dataDir);

// The upload's row and file against what was sent.
UploadFate FateInIndex(const IndexAudit& audit, const AnsweredUpload& upload);

} // namespace orvanta::load
