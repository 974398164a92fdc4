#pragma once

#include "sha256_hash.h"

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// SHA-256 on a thread of its own, beside the transfer: the bytes are copied in, hashed while the
// next ones arrive, and the digest waits for the last. Hashing on the loop's thread cost a 1 GiB
// download 40 % of its time. At most a few MiB wait, so memory stays bounded.
class BackgroundSha256 {
public:
    // Hashes the first prefixSize bytes of the file at prefixPath first, on the thread: a resumed
    // download's earlier bytes. A prefix that cannot be read gives an empty digest.
    explicit BackgroundSha256(QString prefixPath = {}, uint64_t prefixSize = 0);
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    // Whether update() takes a chunk's worth without waiting.
    bool hasRoom();
    void update(const char* data, size_t size);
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
    std::deque<std::vector<char>> waiting_;
    std::vector<char> filling_;
    bool ending_ = false;
    std::thread thread_;
};
