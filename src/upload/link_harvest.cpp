#include "link_harvest.h"

#include "ascii_text.h"
#include "service_addresses.h"
#include "upload_texts.h"

#include <algorithm>
#include <cstddef>

namespace orvanta {

namespace {

// The service's ids are 12 letters and digits and its keys 20; a name is at most 255 bytes,
// each written as %XX at worst; a size fits 64 bits.
constexpr size_t kLongestId = 64;
constexpr size_t kLongestKey = 128;
constexpr size_t kLongestName = 255;
constexpr size_t kLongestEncodedName = 3 * kLongestName;
constexpr size_t kLongestSize = 20;
constexpr size_t kLongestPayload =
    kLongestId + 1 + kLongestKey + 1 + kLongestEncodedName + 1 + kLongestSize;

bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsAsciiDigit(c) || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// One path segment of the link, and not one that moves up or stays.
bool IsId(std::string_view id) {
    return !id.empty() && id.size() <= kLongestId && id != "." && id != ".." &&
           std::all_of(id.begin(), id.end(), IsUnreserved);
}

// Unreserved characters and %XX only: the name stays one segment of the link, as it was sent.
bool IsEncodedName(std::string_view name) {
    return !name.empty() && name.size() <= kLongestEncodedName &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return c == '%' || IsUnreserved(c); }) &&
           PercentDecode(name).has_value();
}

bool NamesFile(std::string_view encodedName, std::string_view sentName) {
    const std::string name = PercentDecode(encodedName).value_or(std::string());
    if (name.size() > kLongestName)
        return false;
    if (name == sentName)
        return true;
    const size_t backslash = sentName.rfind('\\');
    return backslash != std::string_view::npos && name == sentName.substr(backslash + 1);
}

// ID:KEY:NAME|SIZE, each part within its bound; the link when NAME names the file.
std::optional<HarvestedLink> LinkOfPayload(std::string_view payload, std::string_view sentName,
                                           std::string_view serviceHost) {
    const size_t idEnd = payload.find(':');
    const size_t keyEnd = idEnd == std::string_view::npos ? idEnd : payload.find(':', idEnd + 1);
    const size_t bar = payload.rfind('|');
    if (keyEnd == std::string_view::npos || bar == std::string_view::npos || bar < keyEnd)
        return std::nullopt;
    const std::string_view id = payload.substr(0, idEnd);
    const std::string_view key = payload.substr(idEnd + 1, keyEnd - idEnd - 1);
    const std::string_view name = payload.substr(keyEnd + 1, bar - keyEnd - 1);
    const std::string_view size = payload.substr(bar + 1);
    if (!IsId(id) || key.size() > kLongestKey || !IsEncodedName(name) || size.empty() ||
        size.size() > kLongestSize || !ParseDecimal(size) || !NamesFile(name, sentName))
        return std::nullopt;
    return HarvestedLink{DownloadLink(serviceHost, id, name), std::string(name)};
}

} // namespace

std::optional<HarvestedLink> DownloadLinkFor(std::string_view pageText, std::string_view sentName,
                                             std::string_view serviceHost) {
    const std::string opening = std::string(AnswerMarker) + "'";
    std::optional<HarvestedLink> found;
    for (size_t at = pageText.find(opening); at != std::string_view::npos;
         at = pageText.find(opening, at + 1)) {
        const std::string_view rest = pageText.substr(at + opening.size(), kLongestPayload + 1);
        const size_t end = rest.find('\'');
        if (end == std::string_view::npos)
            continue;
        std::optional<HarvestedLink> link =
            LinkOfPayload(rest.substr(0, end), sentName, serviceHost);
        if (!link)
            continue;
        if (found && found->link != link->link)
            return std::nullopt;
        found = std::move(link);
    }
    return found;
}

} // namespace orvanta
