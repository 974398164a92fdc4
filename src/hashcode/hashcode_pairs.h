#pragma once

#include "builtin_settings.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// A hashcode names each file by two lines, its link line first, then its name line, each the
// text encoded twice. Every shell writes and reads them through this file only, so that a build
// with another table keeps one format in the window, the command line and the service's pages.
struct HashcodePair {
    std::string linkLine;
    std::string nameLine;
};

// A file a hashcode names, its lines decoded.
struct HashcodeEntry {
    std::string link;
    std::string name;
};

HashcodePair EncodeHashcodePair(std::string_view link, std::string_view name,
                                std::string_view alphabet = builtin::HashcodeAlphabet);

// The pair as text, each line ended by LF, as a terminal or a page shows it.
std::string HashcodePairText(const HashcodePair& pair);

// Lines are paired by position: lines 2k and 2k+1 are file k's link and name lines, whatever they
// hold, so a blank line shifts the pairing after it; a last line without its partner names no
// file. A shell that reads its lines anew for every file walks them with these three.
constexpr std::size_t HashcodePairCount(std::size_t lineCount) {
    return lineCount / 2;
}
constexpr std::size_t LinkLineIndex(std::size_t pair) {
    return 2 * pair;
}
constexpr std::size_t NameLineIndex(std::size_t pair) {
    return 2 * pair + 1;
}

// Every pair of the lines decoded; a character outside the table ends its line's decoding.
std::vector<HashcodeEntry>
DecodeHashcodePairs(const std::vector<std::string>& lines,
                    std::string_view alphabet = builtin::HashcodeAlphabet);

} // namespace orvanta
