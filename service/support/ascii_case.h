#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

// The service's small rules of ASCII text, as header fields are read.
namespace orvanta::service {

// Equal but for the letter case of ASCII letters, as header names and tokens compare.
inline bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Without the blanks (spaces and tabs) at either end, as header fields are read.
inline std::string_view TrimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace orvanta::service
