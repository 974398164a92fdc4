#pragma once

#include "sha256_hash.h"

#include <QByteArray>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// SHA-256 on a thread of its own, beside the transfer: the bytes are copied in, hashed while the
// next ones arrive, and the digest waits for the last. Hashing on the loop's thread cost a 1 GiB
// download 40 % of its time. At most a few MiB wait, so memory stays bounded.
class BackgroundSha256 {
public:
    BackgroundSha256();
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    void update(const char* data, size_t size);
    // The 32 bytes of the digest, once every byte given is hashed.
    QByteArray digest();

private:
    void work();

    Sha256Hash hash_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> waiting_;
    std::vector<char> filling_;
    bool ending_ = false;
    std::thread thread_;
};
