#pragma once

#include <string>
#include <string_view>

namespace orvanta::service {

// Base64 of RFC 4648 with the standard table, padded.
std::string Base64(std::string_view bytes);

} // namespace orvanta::service
