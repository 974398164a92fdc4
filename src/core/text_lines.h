#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Text as lines: split at line breaks (CR LF, or LF alone as pasted from elsewhere); a break at
// the very end starts no further line; blank lines are lines.
std::vector<std::string> SplitLines(std::string_view text);

// Appends a line on a line of its own at the end of the text, with CR LF breaks.
std::string AppendLine(std::string_view text, std::string_view line);

} // namespace orvanta
