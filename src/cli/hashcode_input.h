#pragma once

#include "console.h"
#include "hashcode_pairs.h"

#include <QString>
#include <string>
#include <vector>

namespace orvanta {

// The hashcode's bytes from the file at path, or from standard input for "-" or no path.
// Raises an error naming the file and the system's reason.
std::string ReadHashcode(const QString& path, const Console& console);

// What messages call the hashcode read from path: the path as given, or "standard input".
QString HashcodeSource(const QString& path);

// The hashcode's pairs, as the window reads them, from its text split at line breaks.
std::vector<HashcodeEntry> HashcodeEntries(std::string_view hashcode, std::string_view alphabet);

// A pair as a download takes it: checked before anything is fetched.
struct CheckedEntry {
    HashcodeEntry entry;
    // Why the pair cannot be fetched, naming its line ("line 3 of uploaded.txt is not a
    // hashcode line"); empty when it can.
    std::string damage;
};

// The window's pairs, each checked: a line with a character outside the table (spaces and tabs
// at its end aside), in either pass, is no hashcode line, and a link line must decode to an http
// or https address (a line lost or added shifts every pair after it). Raises "SOURCE is not a
// hashcode" when no line of it is a hashcode line, or it has none.
std::vector<CheckedEntry> CheckedHashcodeEntries(std::string_view hashcode,
                                                 std::string_view alphabet, const QString& source);

} // namespace orvanta
