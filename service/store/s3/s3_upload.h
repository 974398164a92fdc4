#pragma once

#include "s3_client.h"

#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::service {

// The store checks each part against its own SHA-256; S3 takes parts of at least 5 MiB.
inline constexpr std::size_t kS3PartSize = std::size_t(8) << 20;

// A file streamed into the object store as it arrives: under one part it goes up as one PUT when
// complete; past that as a multipart upload, one part on its way while the next fills. Nothing
// is visible under the key before complete(); a multipart upload that does not get there is
// aborted.
class S3Upload {
public:
    S3Upload(S3Client& client, std::string key);
    ~S3Upload();
    S3Upload(const S3Upload&) = delete;
    S3Upload& operator=(const S3Upload&) = delete;

    void write(std::string_view bytes);
    void complete();

private:
    void sendPart();
    // Waits for the part on its way; raises what its sending raised.
    void awaitPart();

    S3Client& client_;
    const std::string key_;
    std::string part_;
    std::string uploadId_;
    std::vector<std::string> partTags_;
    std::future<std::string> sending_; // the ETag of the part on its way
    std::string sendingPart_;          // its bytes, alive until it has been sent
    bool completed_ = false;
};

} // namespace orvanta::service
