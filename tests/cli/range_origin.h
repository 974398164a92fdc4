#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A small download origin on a raw loopback socket, one file at "/f/NAME", that speaks ranges,
// If-Range with a strong ETag and Repr-Digest, and misbehaves on demand in the ways a resuming
// client must survive: the connection cut after some bytes, ranges ignored, the file changed
// between runs, a digest of other bytes. Every request head is kept. One connection at a time.
class RangeOrigin {
public:
    struct Faults {
        std::optional<uint64_t> cutAfterBytes{}; // of the body; then the connection closes
        bool ignoreRanges = false;               // 200 and the whole file to any range
        bool wrongDigest = false;                // Repr-Digest of other bytes
        bool digestOnPartial = true;             // Repr-Digest on 206 answers too
        // A 200 announces one byte more than it sends, then closes: the whole file arrives, but
        // the transfer reads as cut.
        bool announceOneMore = false;
        // The body in pieces of 64 KiB, this long apart (a slow line).
        std::chrono::milliseconds piecePause{0};
    };

    explicit RangeOrigin(std::string bytes, std::string etag = "\"v1\"");
    ~RangeOrigin();
    RangeOrigin(const RangeOrigin&) = delete;
    RangeOrigin& operator=(const RangeOrigin&) = delete;

    std::string url(const std::string& name) const;
    void setFaults(const Faults& faults);
    // The file changes: new bytes under a new ETag.
    void replace(std::string bytes, std::string etag);
    // The Range and If-Range headers of each request so far ("" when absent).
    struct Asked {
        std::string range;
        std::string ifRange;
    };
    std::vector<Asked> asked() const;

private:
    void serve();
    void answer(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::string bytes_;
    std::string etag_;
    Faults faults_;
    std::vector<Asked> asked_;
    std::thread thread_;
};
