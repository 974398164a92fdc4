#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::load {

// Lower-case hexadecimal SHA-256, computed here rather than by the service's own code, so that a
// fault in the service's hashing cannot hide itself.
std::string Sha256Hex(std::string_view bytes);

// Nothing when the file cannot be read to its end.
std::optional<std::string> FileSha256Hex(const std::filesystem::path& path);

} // namespace orvanta::load
