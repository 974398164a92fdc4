#pragma once

#include "builtin_settings.h"

#include <string>
#include <string_view>

namespace orvanta {

// One pass of the hashcode encoding: six bits per character over a 64-character table, no
// padding, no line breaks. Hashcode lines are made by two passes and read back by two.
std::string HashcodeEncode(std::string_view bytes,
                           std::string_view alphabet = builtin::HashcodeAlphabet);

// The inverse pass. A character outside the table ends decoding there: the bytes completed so far
// are the result.
std::string HashcodeDecode(std::string_view text,
                           std::string_view alphabet = builtin::HashcodeAlphabet);

std::string HashcodeEncodeTwice(std::string_view bytes,
                                std::string_view alphabet = builtin::HashcodeAlphabet);
std::string HashcodeDecodeTwice(std::string_view text,
                                std::string_view alphabet = builtin::HashcodeAlphabet);

} // namespace orvanta
