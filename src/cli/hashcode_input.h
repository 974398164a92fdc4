#pragma once

#include "console.h"

#include <QString>
#include <string>
#include <vector>

// One file a hashcode names: its link and its name, each a line decoded twice.
struct HashcodeEntry {
    std::string link;
    std::string name;
};

// The hashcode's bytes from the file at path, or from standard input for "-" or no path.
// Raises an error naming the file and the system's reason.
std::string ReadHashcode(const QString& path, const Console& console);

// The window's rules: lines split at line breaks, taken in pairs by position (link line, name
// line), each decoded twice, a character outside the table ending its line's decoding; a last
// line without its partner is no entry.
std::vector<HashcodeEntry> HashcodeEntries(std::string_view hashcode, std::string_view alphabet);
