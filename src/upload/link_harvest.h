#pragma once

#include <string>
#include <string_view>

namespace orvanta {

struct HarvestedLink {
    std::string link; // "http://" + host + "/" + id + "/download/" + name
    std::string name; // the name as the service's answer gives it
};

// Reads the answer payload (after the page's first apostrophe: id, a colon, a skipped field, a
// colon, the name, a bar) step by step with the position rules, so a malformed payload gives
// whatever those rules give and never fails.
HarvestedLink HarvestAnswer(std::string_view pageText, std::string_view serviceHost);

// Whether the payload after the page's first apostrophe is a download link the service gives:
// ID:KEY:NAME|SIZE with an ID and a NAME, and SIZE in decimal digits up to the closing
// apostrophe.
bool HoldsDownloadLink(std::string_view pageText);

} // namespace orvanta
