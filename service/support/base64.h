#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::service {

// Base64 of RFC 4648 with the standard table, padded.
std::string Base64(std::string_view bytes);

// The bytes of padded base64 of RFC 4648 with the standard table; nothing when the text is
// not that, blanks included.
std::optional<std::string> Base64Decoded(std::string_view text);

} // namespace orvanta::service
