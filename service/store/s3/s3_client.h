#pragma once

#include "awaited.h"
#include "store_error.h"
#include "wake.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::service {

class ChunkedPartBody;

struct S3Settings {
    std::string endpoint; // scheme, host and port: http://127.0.0.1:7480
    std::string bucket;
    std::string region = "us-east-1";
    std::string accessKey;
    std::string secretKey;
};

// A part of a multipart upload: its number and the ETag the store gave it.
struct S3Part {
    int number = 0;
    std::string tag;
};

struct S3Object {
    std::string key;
    std::int64_t modifiedAt = 0; // milliseconds since the Unix epoch
};

// The most keys one listing page or one DeleteObjects request holds.
inline constexpr std::size_t kS3MostKeysPerRequest = 1000;

struct S3Listing {
    std::vector<S3Object> objects;
    std::string nextContinuation; // empty on the last page
};

// A GET in progress, read at the pace of its reader: the store's bytes are held back (the
// transfer paused) while the reader has not taken the last ones. Nothing waits in it: a reader
// that finds no bytes is told to come back later and woken then.
class S3Download {
public:
    static constexpr std::size_t kLater = SIZE_MAX;

    virtual ~S3Download() = default;
    // True until the first bytes or the end have come: `wake` is then called, from the loop's
    // thread, once they have. Raises StoreError when the store refused or was not reached.
    virtual bool starting(const Wake& wake) = 0;
    // Up to `capacity` bytes, 0 at the end, or kLater with `wake` kept as starting() keeps it.
    // Raises StoreError when the transfer broke off.
    virtual std::size_t read(char* into, std::size_t capacity, const Wake& wake) = 0;
};

// The few S3 requests the service makes, path-style, signed with SigV4 by libcurl. Safe to use
// from several threads: each request has a handle of its own, and connections are shared.
// Downloads run on one thread of the client's own, all together on libcurl's multi interface.
class S3Client {
public:
    explicit S3Client(S3Settings settings);
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    // Raises StoreError with a sentence for whoever starts the service when the bucket cannot be
    // used: not reached, credentials refused, no such bucket.
    void checkBucket();
    // Raises StoreError unless the bucket answers within a second or two (a health check).
    void probe();
    // Adds a lifecycle rule aborting the multipart uploads under `prefix` left incomplete for
    // `days` days, unless one of the bucket's rules does that already; the other rules stay.
    void ensureAbortRule(const std::string& prefix, int days);

    // On the client's transfer loop, for a caller that must not wait: `then` runs on the loop's
    // thread with the failure, or with nothing and the value (the upload id, the part's ETag,
    // which the completion names). The bytes sent stay alive until then; their SHA-256 (hex) is
    // given.
    using Then = std::function<void(std::exception_ptr failure, std::string value)>;
    void startMultipartThen(const std::string& key, Then then);
    void putPartThen(const std::string& key, const std::string& uploadId, int number,
                     std::string_view bytes, std::string sha256, Then then);
    // A part sent while its bytes still arrive, in signed chunks: `body` is filled by the
    // caller, and broken off by it when the part ends short.
    void putPartThen(const std::string& key, const std::string& uploadId, int number,
                     std::shared_ptr<ChunkedPartBody> body, Then then);
    void abortMultipartThen(const std::string& key, const std::string& uploadId, Then then);
    void putThen(const std::string& key, std::string_view bytes, Then then);
    // The same with the bytes' SHA-256 (hex) known already; empty when it is not.
    void putThen(const std::string& key, std::string_view bytes, std::string sha256, Then then);
    void completeMultipartThen(const std::string& key, const std::string& uploadId,
                               const std::vector<std::string>& partTags, Then then);
    // Parts numbered as given, in ascending order; the parts sent and not named are dropped.
    void completeMultipartThen(const std::string& key, const std::string& uploadId,
                               const std::vector<S3Part>& parts, Then then);
    void removeEachThen(std::vector<std::string> keys, Completion<std::vector<std::string>> then);
    // `then` is given "1" when an object is stored under `key`, else nothing.
    void existsThen(const std::string& key, Then then);
    // Succeeds as well when there was no such object.
    void removeThen(const std::string& key, Then then);
    void remove(const std::string& key);
    // Removes the objects in as few requests as the store takes (a thousand keys each); names
    // the keys the store would not remove. A key that was not there counts as removed.
    std::vector<std::string> removeEach(const std::vector<std::string>& keys);
    // One page of at most `size` keys under `prefix`, in key order, from where `continuation`
    // (empty: the start) left off.
    S3Listing listPage(const std::string& prefix, const std::string& continuation,
                       std::size_t size);
    // The object's bytes from `offset`, `length` of them, asked for at once; the store's refusal
    // comes through the download.
    std::unique_ptr<S3Download> get(const std::string& key, std::uint64_t offset,
                                    std::uint64_t length);

    struct Shared;

private:
    static std::unique_ptr<Shared> MakeShared();
    std::unique_ptr<Shared> shared_;
};

} // namespace orvanta::service
