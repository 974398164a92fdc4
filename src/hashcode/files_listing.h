#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The "Files" message: the header, then the name line of every pair decoded, each ending in
// CR LF. Link lines are not decoded.
QString FilesListing(const std::vector<std::string>& lines, std::string_view alphabet);

} // namespace orvanta
