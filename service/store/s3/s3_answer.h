#pragma once

#include "s3_client.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::service {

// The XML the S3 requests send and answer, read and written with libxml2.

struct S3Refusal {
    std::string code; // empty when the text is no S3 error document
    std::string message;
};
S3Refusal ReadS3Refusal(std::string_view xml);

// Empty when the answer names none.
std::string ReadS3UploadId(std::string_view xml);

struct S3Listing {
    std::vector<S3Object> objects;
    std::string nextContinuation; // empty on the last page
};
S3Listing ReadS3Listing(std::string_view xml);

// The body that completes a multipart upload of these parts, numbered from 1.
std::string S3CompletionBody(const std::vector<std::string>& partTags);

} // namespace orvanta::service
