#include "link_harvest.h"

#include "service_addresses.h"
#include "text_rules.h"

#include <algorithm>

namespace orvanta {

HarvestedLink HarvestAnswer(std::string_view pageText, std::string_view serviceHost) {
    std::string s = CutFromFront(pageText, Position("'", pageText));
    const std::string id = Substring(s, 1, Position(":", s) - 1);
    s = CutFromFront(s, Position(":", s));
    s = CutFromFront(s, Position(":", s) - 1);
    std::string name = Substring(s, Position(":", s) + 1, Position("|", s) - 2);
    return {DownloadLink(serviceHost, id, name), std::move(name)};
}

bool HoldsDownloadLink(std::string_view pageText) {
    const size_t open = pageText.find('\'');
    if (open == std::string_view::npos)
        return false;
    const std::string_view payload =
        pageText.substr(open + 1, pageText.find('\'', open + 1) - open - 1);
    const size_t idEnd = payload.find(':');
    const size_t keyEnd = idEnd == std::string_view::npos ? idEnd : payload.find(':', idEnd + 1);
    const size_t nameEnd =
        keyEnd == std::string_view::npos ? keyEnd : payload.find('|', keyEnd + 1);
    if (nameEnd == std::string_view::npos || idEnd == 0 || nameEnd == keyEnd + 1 ||
        open + 1 + payload.size() == pageText.size())
        return false;
    const std::string_view size = payload.substr(nameEnd + 1);
    return !size.empty() &&
           std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace orvanta
