#pragma once

#include "s3_client.h"

#include <optional>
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

S3Listing ReadS3Listing(std::string_view xml);

// The body of a DeleteObjects request for these keys, in quiet mode: the answer names only the
// keys that were not removed.
std::string S3DeleteBody(const std::vector<std::string>& keys);
// The keys a DeleteObjects answer names as not removed (a key that was not there counts as
// removed); nothing when the text is no such answer.
std::optional<std::vector<std::string>> ReadS3DeleteFailures(std::string_view xml);

// The body that completes a multipart upload of these parts, in ascending order of their numbers
// (not necessarily one after another).
std::string S3CompletionBody(const std::vector<S3Part>& parts);

// Whether a bucket's lifecycle rules abort the multipart uploads under `prefix` left incomplete
// for at most `days` days: an enabled rule whose prefix covers it (a rule filtering on tags
// does not, as uploads have none).
bool AbortsIncompleteUploads(std::string_view lifecycle, std::string_view prefix, int days);
// The lifecycle rules `lifecycle` (empty: none yet), every one kept, and one more that aborts the
// uploads under `prefix` left incomplete for `days` days.
std::string WithAbortRule(std::string_view lifecycle, std::string_view prefix, int days);

} // namespace orvanta::service
