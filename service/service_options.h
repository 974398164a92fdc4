#pragma once

#include "s3_client.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::service {

class AnswerShaper;

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 8642; // 0 takes a free port; Service::port() tells which
    std::filesystem::path dataDir;
    std::uint64_t maxUpload = std::uint64_t(2) << 30; // the files of one upload together, bytes
    bool quiet = false;                               // no request log
    std::chrono::milliseconds sweepPeriod = std::chrono::hours(1);
    std::chrono::milliseconds expiryAge = std::chrono::hours(24 * 30);

    // Many nodes: the files in an S3 bucket instead of the data folder, and the index and the
    // upload sessions in PostgreSQL (a libpq connection string) instead of SQLite and memory.
    // A file in the bucket without a row is taken as abandoned once this old.
    std::optional<S3Settings> s3;
    std::string database;
    std::chrono::milliseconds unindexedGrace = std::chrono::hours(24);
    bool usesDataDir() const { return !s3 || database.empty(); }

    // The server: worker threads (0: one per core, at most 8), open connections, connections
    // from one address, memory for one connection's header block and buffers, idle time before
    // a connection is closed, and time for a request's header block to arrive.
    unsigned threads = 0;
    unsigned maxConnections = 4096;
    unsigned maxPerAddress = 256;
    std::size_t connectionMemory = 128 * 1024;
    std::chrono::seconds idleTimeout{60};
    std::chrono::milliseconds headerDeadline{std::chrono::seconds(30)};

    AnswerShaper* shaper = nullptr; // the test server's; must outlive the service
};

} // namespace orvanta::service
