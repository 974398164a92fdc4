#pragma once

#include "server_options.h"

#include <filesystem>

namespace orvanta::service {

// Reads both files. Raises std::invalid_argument with a sentence for the user when one cannot be
// read, or when users other than the owner may read the key.
TlsKeyPair ReadTlsKeyPair(const std::filesystem::path& certificate,
                          const std::filesystem::path& key);

} // namespace orvanta::service
