#pragma once

#include "sha256_hash.h"

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// SHA-256 on a thread of its own, beside the transfer: each piece is handed over whole, hashed
// while the next ones arrive, and the digest waits for the last. Hashing on the loop's thread cost
// a 1 GiB download 40 % of its time (OpenSSL hashes 1.3 GB/s here, slower than loopback). At most
// a few pieces wait, so memory stays bounded.
class BackgroundSha256 {
public:
    // A piece of bytes; its buffer goes back and forth between the loop and the hash.
    struct Piece {
        std::unique_ptr<char[]> data;
        size_t size = 0;
    };
    static constexpr size_t PieceCapacity = 1024 * 1024;

    // Hashes the first prefixSize bytes of the file at prefixPath first, on the thread: a resumed
    // download's earlier bytes. A prefix that cannot be read gives an empty digest.
    explicit BackgroundSha256(QString prefixPath = {}, uint64_t prefixSize = 0);
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    // Whether take() goes through without waiting.
    bool hasRoom();
    // Takes the piece to hash (waiting while too many do) and gives an empty one to fill next,
    // of PieceCapacity bytes.
    Piece take(Piece piece);
    // The 32 bytes of the digest, once every byte given is hashed.
    QByteArray digest();

private:
    bool hashPrefix();
    void work();

    const QString prefixPath_;
    const uint64_t prefixSize_;
    bool prefixRead_ = true;
    Sha256Hash hash_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> waiting_;
    std::vector<Piece> spare_;
    bool ending_ = false;
    std::thread thread_;
};
