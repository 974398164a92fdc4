#pragma once

#include <string>
#include <string_view>

namespace orvanta::service {

// Base64 of RFC 4648 with the standard table, padded.
std::string Base64(std::string_view bytes);

// A hashcode line: the text encoded twice with the standard table, unpadded, as the uploader's
// hashcode codec writes it.
std::string HashcodeLine(std::string_view text);

} // namespace orvanta::service
