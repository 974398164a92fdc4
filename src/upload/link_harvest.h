#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

struct HarvestedLink {
    std::string link; // "http://" + host + "/" + id + "/download/" + name
    std::string name; // the name as the service's answer gives it
};

// The download link the service's answer gives for the file posted, from the marker line
// set_download_links('ID:KEY:NAME|SIZE') whose NAME, percent-decoded, is sentName: the file's
// name as the post's part sent it in its filename (or that name after its last "\", which a
// service that drops a Windows path's folders keeps). A marker naming another file is passed
// over, and so is a payload longer than the service ever writes (a short ID of URL-safe
// characters, a short KEY, a NAME of at most 255 bytes, a decimal SIZE): nothing past that
// bound is read. Nothing when no marker names the file, or when markers naming it disagree.
std::optional<HarvestedLink> DownloadLinkFor(std::string_view pageText, std::string_view sentName,
                                             std::string_view serviceHost);

} // namespace orvanta
