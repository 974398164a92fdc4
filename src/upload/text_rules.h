#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta {

// The text steps of the upload road count positions from 1; position 0 means "absent". These
// three rules decide every step's result, also on malformed pages.

// The position of needle's first occurrence in text, or 0.
std::ptrdiff_t Position(std::string_view needle, std::string_view text);

// The characters at positions p to p + n - 1 that exist: none when n <= 0 or p lies past the end.
std::string Substring(std::string_view text, std::ptrdiff_t p, std::ptrdiff_t n);

// Text without its first n characters: all of them go when n exceeds the length, none when n <= 0.
std::string CutFromFront(std::string_view text, std::ptrdiff_t n);

} // namespace orvanta
