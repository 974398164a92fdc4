#include "link_harvest.h"

#include "service_addresses.h"
#include "text_rules.h"

HarvestedLink HarvestAnswer(std::string_view pageText, std::string_view serviceHost) {
    std::string s = CutFromFront(pageText, Position("'", pageText));
    const std::string id = Substring(s, 1, Position(":", s) - 1);
    s = CutFromFront(s, Position(":", s));
    s = CutFromFront(s, Position(":", s) - 1);
    std::string name = Substring(s, Position(":", s) + 1, Position("|", s) - 2);
    return {DownloadLink(serviceHost, id, name), std::move(name)};
}
