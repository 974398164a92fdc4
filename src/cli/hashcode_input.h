#pragma once

#include "console.h"
#include "hashcode_pairs.h"

#include <QString>
#include <string>
#include <vector>

using orvanta::HashcodeEntry;

// The hashcode's bytes from the file at path, or from standard input for "-" or no path.
// Raises an error naming the file and the system's reason.
std::string ReadHashcode(const QString& path, const Console& console);

// The hashcode's pairs, as the window reads them, from its text split at line breaks.
std::vector<HashcodeEntry> HashcodeEntries(std::string_view hashcode, std::string_view alphabet);
