#include "s3_credentials.h"

#include "private_file.h"

#include <fstream>
#include <stdexcept>

namespace orvanta::service {

namespace {

constexpr const char* kAccessName = "AWS_ACCESS_KEY_ID";
constexpr const char* kSecretName = "AWS_SECRET_ACCESS_KEY";

std::string Trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The format is two lines of name=value: a library for it would be larger than the reading.
S3Credentials FromFile(const std::filesystem::path& file) {
    RequireOwnerOnly(file, "S3 credentials file");
    std::ifstream input(file);
    if (!input)
        throw std::invalid_argument("cannot read the S3 credentials file " + file.string());
    S3Credentials credentials;
    std::string line;
    while (std::getline(input, line)) {
        line = Trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            throw std::invalid_argument("the S3 credentials file " + file.string() +
                                        " holds a line that is no NAME=VALUE");
        const std::string name = Trimmed(line.substr(0, equals));
        const std::string value = Trimmed(line.substr(equals + 1));
        if (name == kAccessName)
            credentials.accessKey = value;
        else if (name == kSecretName)
            credentials.secretKey = value;
    }
    if (credentials.accessKey.empty() || credentials.secretKey.empty())
        throw std::invalid_argument("the S3 credentials file " + file.string() + " needs both " +
                                    kAccessName + " and " + kSecretName);
    return credentials;
}

} // namespace

S3Credentials ReadS3Credentials(const std::optional<std::filesystem::path>& file,
                                std::string (*environment)(const char* name)) {
    if (file)
        return FromFile(*file);
    S3Credentials credentials{environment(kAccessName), environment(kSecretName)};
    if (credentials.accessKey.empty() || credentials.secretKey.empty())
        throw std::invalid_argument(std::string("the S3 store needs credentials: set ") +
                                    kAccessName + " and " + kSecretName +
                                    " or name a file with --s3-credentials");
    return credentials;
}

} // namespace orvanta::service
