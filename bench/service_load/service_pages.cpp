/*
 * Finds the upload form's action and the download links in the service's pages by plain text
 * search, and builds download paths. Both parsers return nothing when a piece is missing or
 * malformed, never a half-filled result. The id and link name that ParseDownloadLinks yields are
 * the parts DownloadPath joins.
 */
#include "service_pages.h"

#include <charconv>

namespace orvanta::load {

namespace {

constexpr std::string_view kFormStart = "<form id=\"ulform\"";
constexpr std::string_view kActionStart = "action=\"";
constexpr std::string_view kLinksStart = "set_download_links('";

} // namespace

std::optional<std::string> UploadFormAction(std::string_view page) {
    const std::size_t form = page.find(kFormStart);
    if (form == std::string_view::npos)
        return std::nullopt;
    const std::size_t formEnd = page.find('>', form);
    const std::size_t action = page.find(kActionStart, form);
    // The search does not stop at the tag's end, so an action found beyond it belongs to some
    // other element.
    if (action == std::string_view::npos || action > formEnd)
        return std::nullopt;
    const std::size_t valueStart = action + kActionStart.size();
    const std::size_t valueEnd = page.find('"', valueStart);
    if (valueEnd == std::string_view::npos || valueEnd == valueStart || page[valueStart] != '/')
        return std::nullopt;
    return std::string(page.substr(valueStart, valueEnd - valueStart));
}

std::optional<DownloadLinks> ParseDownloadLinks(std::string_view page) {
    const std::size_t start = page.find(kLinksStart);
    if (start == std::string_view::npos)
        return std::nullopt;
    const std::size_t payloadStart = start + kLinksStart.size();
    const std::size_t payloadEnd = page.find('\'', payloadStart);
    if (payloadEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view payload = page.substr(payloadStart, payloadEnd - payloadStart);

    const std::size_t firstColon = payload.find(':');
    // Without a first colon, npos + 1 wraps to 0, this search fails as well, and the check below
    // rejects the payload.
    const std::size_t secondColon = payload.find(':', firstColon + 1);
    const std::size_t bar = payload.rfind('|');
    // The id and the name must each have at least one character. In "a1:k:x.bin|5" the colons are
    // at 2 and 4 and the bar at 10, so the name is the 5 characters from 5.
    if (firstColon == 0 || secondColon == std::string_view::npos || bar == std::string_view::npos ||
        bar < secondColon + 2)
        return std::nullopt;
    DownloadLinks links;
    links.id = payload.substr(0, firstColon);
    links.linkName = payload.substr(secondColon + 1, bar - secondColon - 1);
    const std::string_view size = payload.substr(bar + 1);
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), links.size);
    // The size must be digits to the very end; an empty, overflowing or trailing-text size is
    // refused.
    if (error != std::errc() || end != size.data() + size.size())
        return std::nullopt;
    return links;
}

std::string DownloadPath(const std::string& id, const std::string& linkName) {
    return "/" + id + "/download/" + linkName;
}

} // namespace orvanta::load
