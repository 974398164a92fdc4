#include "s3_upload.h"

#include <algorithm>

namespace orvanta::service {

S3Upload::S3Upload(S3Client& client, std::string key) : client_(client), key_(std::move(key)) {
    part_.reserve(kS3PartSize);
}

S3Upload::~S3Upload() {
    try {
        awaitPart();
    } catch (const StoreError&) {
        // Aborted below all the same.
    }
    if (completed_ || uploadId_.empty())
        return;
    try {
        client_.abortMultipart(key_, uploadId_);
    } catch (const StoreError&) {
        // The store is gone: a lifecycle rule of the bucket takes the parts.
    }
}

void S3Upload::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t taken = std::min(bytes.size(), kS3PartSize - part_.size());
        part_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (part_.size() == kS3PartSize)
            sendPart();
    }
}

void S3Upload::awaitPart() {
    if (!sending_.valid())
        return;
    std::string tag = sending_.get();
    partTags_.push_back(std::move(tag));
}

// The part goes out on a thread of its own, so that the next one is received meanwhile.
void S3Upload::sendPart() {
    awaitPart();
    if (uploadId_.empty())
        uploadId_ = client_.startMultipart(key_);
    sendingPart_.swap(part_);
    part_.clear();
    part_.reserve(kS3PartSize);
    const int number = int(partTags_.size()) + 1;
    sending_ = std::async(std::launch::async, [this, number] {
        return client_.putPart(key_, uploadId_, number, sendingPart_);
    });
}

void S3Upload::complete() {
    if (uploadId_.empty()) {
        client_.put(key_, part_);
    } else {
        if (!part_.empty())
            sendPart();
        awaitPart();
        client_.completeMultipart(key_, uploadId_, partTags_);
    }
    completed_ = true;
}

} // namespace orvanta::service
