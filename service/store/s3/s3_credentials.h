#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::service {

struct S3Credentials {
    std::string accessKey;
    std::string secretKey;
};

// The keys from a file of AWS_ACCESS_KEY_ID=... and AWS_SECRET_ACCESS_KEY=... lines (blank lines
// and # comments aside), or else from those two environment variables: never from the command
// line, where every user of the machine could read them. Raises std::invalid_argument with a
// sentence for the user when neither holds both, or when the file is readable by others.
S3Credentials ReadS3Credentials(const std::optional<std::filesystem::path>& file,
                                std::string (*environment)(const char* name));

} // namespace orvanta::service
