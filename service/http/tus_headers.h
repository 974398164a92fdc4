#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The header grammar of resumable uploads (tus 1.0.0).
namespace orvanta::service::tus {

inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kExtensions =
    "creation,creation-with-upload,termination,checksum,expiration";
inline constexpr std::string_view kChecksumAlgorithms = "sha1,sha256";
inline constexpr std::string_view kChunkType = "application/offset+octet-stream";

// Upload-Offset and Upload-Length: decimal digits only, at most 2^63 - 1.
std::optional<std::uint64_t> ByteCount(std::string_view text);

// Upload-Metadata: comma-separated pairs of a key and its base64 value (the value and the space
// before it may be left out). Keys are unique, non-empty, without spaces or commas.
struct Metadata {
    std::vector<std::pair<std::string, std::string>> pairs; // values decoded
    std::optional<std::string> value(std::string_view key) const;
};
std::optional<Metadata> ParseMetadata(std::string_view text);

// Upload-Checksum: an algorithm name and the base64 digest of the request's body.
struct Checksum {
    std::string algorithm;
    std::string digest; // decoded
};
std::optional<Checksum> ParseChecksum(std::string_view text);

// An IMF-fixdate of RFC 7231: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::chrono::system_clock::time_point when);

} // namespace orvanta::service::tus
