#pragma once

#include <string>
#include <string_view>

struct HarvestedLink {
    std::string link; // "http://" + host + "/" + id + "/download/" + name
    std::string name; // the name as the service's answer gives it
};

// Reads the answer payload (after the page's first apostrophe: id, a colon, a skipped field, a
// colon, the name, a bar) step by step with the position rules, so a malformed payload gives
// whatever those rules give and never fails.
HarvestedLink HarvestAnswer(std::string_view pageText, std::string_view serviceHost);
