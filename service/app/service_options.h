#pragma once

#include "s3_client.h"
#include "server_options.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::service {

struct ServiceOptions {
    ServerOptions server; // Service::port() tells the port taken when server.port is 0
    std::filesystem::path dataDir;
    std::uint64_t maxUpload = std::uint64_t(2) << 30; // the files of one upload together, bytes
    std::size_t maxFiles = 1000;                      // the files of one upload
    std::chrono::milliseconds sweepPeriod = std::chrono::hours(1);
    std::chrono::milliseconds expiryAge = std::chrono::hours(24 * 30);
    // An unfinished resumable upload is removed this long after its last byte arrived.
    std::chrono::milliseconds resumableExpiry = std::chrono::hours(24);

    // Many nodes: the files in an S3 bucket instead of the data folder, and the index and the
    // upload sessions in PostgreSQL (a libpq connection string) instead of SQLite and memory.
    // A file in the bucket without a row is taken as abandoned once this old.
    std::optional<S3Settings> s3;
    std::string database;
    // Connections one node opens to the database at most: the nodes together must stay within
    // the server's max_connections.
    std::size_t databaseConnections = 16;
    // The memory a node's uploads into S3 buffer their parts in, together: past it, senders wait.
    std::uint64_t uploadBufferBudget = std::uint64_t(1) << 30;
    std::chrono::milliseconds unindexedGrace = std::chrono::hours(24);
    // Files a sweep lists, looks up and removes per request and statement.
    std::size_t sweepBatch = kS3MostKeysPerRequest;
    bool usesDataDir() const { return !s3 || database.empty(); }
};

} // namespace orvanta::service
