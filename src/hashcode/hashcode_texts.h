#pragma once

namespace orvanta {

// The texts of the hashcode layer. Decoding never fails (a character outside the table ends a
// line's decoding); a hashcode that cannot be saved raises the core's "Cannot create file".
inline constexpr const char* ListingHeader = "That hashcode containing:";
inline constexpr const char* ListingLineEnd = "\r\n";

} // namespace orvanta
