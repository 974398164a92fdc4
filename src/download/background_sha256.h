#pragma once

#include "core_error.h"
#include "owned_descriptor.h"
#include "sha256_hash.h"

#include <QByteArray>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace orvanta {

// SHA-256 of a part file on a thread of its own, read back from the file as it grows: the loop's
// thread only writes, and what is hashed is what is on disk, so a part spoiled there is caught.
// Hashing on the loop's thread cost a 1 GiB download 40 % of its time (OpenSSL hashes 1.3 GB/s
// here, slower than loopback). A resumed part's earlier bytes are hashed first.
class BackgroundSha256 {
public:
    // Takes a descriptor of the part file open for reading (it closes it); the file holds
    // `size` bytes so far.
    BackgroundSha256(int descriptor, uint64_t size);
    // Goes on from `hashed`, the hash of the file's first `size` bytes, which the file holds.
    BackgroundSha256(int descriptor, Sha256Hash hashed, uint64_t size);
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    // The file now holds this many bytes.
    void grow(uint64_t size);
    // The 32 bytes of the digest of the first `size` bytes, once they are hashed; empty when the
    // file could not be read that far. Ends the hash. Raises the core's HashUnavailable when
    // OpenSSL could not start the hash.
    QByteArray digest(uint64_t size);

private:
    void work();

    const OwnedDescriptor descriptor_;
    // Made on the hash's thread when none is given.
    std::optional<Sha256Hash> hash_;
    std::optional<CoreError> unavailable_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t size_; // the file holds this much
    uint64_t hashed_ = 0;
    bool ending_ = false;
    bool unreadable_ = false;
    std::thread thread_;
};

} // namespace orvanta
