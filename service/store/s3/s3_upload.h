#pragma once

#include "s3_client.h"
#include "upload_budget.h"
#include "wake.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvanta::service {

// The store checks each part against its own SHA-256; S3 takes parts of at least 5 MiB.
inline constexpr std::size_t kS3PartSize = std::size_t(8) << 20;
// What an upload may read of its next part while one is on its way.
inline constexpr std::size_t kS3PartLead = std::size_t(1) << 20;

// A file streamed into the object store as it arrives: under one part it goes up as one PUT when
// complete; past that as a multipart upload, one part on its way (on the client's transfer loop,
// sent as it arrives while the request still brings enough to fill it) while at most
// kS3PartLead of the next is read. Its buffers are a share of the node's budget,
// taken before the first byte is kept. Nothing is visible under the key before complete(); a
// multipart upload that does not get there is aborted.
class S3Upload {
public:
    S3Upload(S3Client& client, std::string key, UploadBudget& budget);
    ~S3Upload();
    S3Upload(const S3Upload&) = delete;
    S3Upload& operator=(const S3Upload&) = delete;

    // True while the upload must not be given more bytes: its share of the budget is not there
    // yet, or the part on its way holds up the next. `wake` is called once it can go on.
    // At most `mostToCome` more bytes come.
    bool waits(std::uint64_t mostToCome, const Wake& wake);
    // Raises what sending an earlier part raised.
    void write(std::string_view bytes);
    // No more bytes come: the share shrinks to what is held.
    void close();
    // The SHA-256 (hex) of the whole file, which a file sent as one PUT declares.
    void knownSha256(std::string hex);
    // Another file follows: what is held goes out now, as the last part, instead of waiting in
    // memory for complete().
    void flush();
    // Completes on the client's transfer loop: the last part, then the completion, or the
    // whole file as one PUT; `then` runs on the loop's thread.
    void completeThen(Done then);
    // The same, waited for in place.
    void complete();

private:
    struct State;
    std::shared_ptr<State> state_; // shared with the requests on their way
};

} // namespace orvanta::service
