#pragma once

#include "sha256.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvanta::load {

using service::Sha256Hex;

// Lower-case hexadecimal SHA-256 of a file read to its end; nothing when it cannot be read.
std::optional<std::string> FileSha256Hex(const std::filesystem::path& path);

} // namespace orvanta::load
