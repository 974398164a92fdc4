#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::load {

// The upload form's action path on the service's upload page, as the page sends it (the client
// reads it from the engine's rewrite of the same form).
std::optional<std::string> UploadFormAction(std::string_view page);

// The payload of the service's answer to an upload: ID:KEY:NAME|SIZE.
struct DownloadLinks {
    std::string id;
    std::string linkName; // percent-encoded, as it goes into the download path
    std::uint64_t size = 0;
};

// Nothing when the page holds no well-formed payload.
std::optional<DownloadLinks> ParseDownloadLinks(std::string_view page);

std::string DownloadPath(const std::string& id, const std::string& linkName);

} // namespace orvanta::load
