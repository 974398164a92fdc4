#include "s3_upload.h"

#include <algorithm>

namespace orvanta::service {

S3Upload::S3Upload(S3Client& client, std::string key) : client_(client), key_(std::move(key)) {
    part_.reserve(S3PartSize);
}

S3Upload::~S3Upload() {
    if (completed_ || uploadId_.empty())
        return;
    try {
        client_.abortMultipart(key_, uploadId_);
    } catch (const S3Error&) {
        // The store is gone: its own clean-up of stale multipart uploads takes the parts.
    }
}

void S3Upload::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t taken = std::min(bytes.size(), S3PartSize - part_.size());
        part_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (part_.size() == S3PartSize)
            sendPart();
    }
}

void S3Upload::sendPart() {
    if (uploadId_.empty())
        uploadId_ = client_.startMultipart(key_);
    partTags_.push_back(client_.putPart(key_, uploadId_, int(partTags_.size()) + 1, part_));
    part_.clear();
}

void S3Upload::complete() {
    if (uploadId_.empty()) {
        client_.put(key_, part_);
    } else {
        if (!part_.empty())
            sendPart();
        client_.completeMultipart(key_, uploadId_, partTags_);
    }
    completed_ = true;
}

} // namespace orvanta::service
