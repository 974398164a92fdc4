#pragma once

#include <string>
#include <string_view>

namespace orvanta {

// The service's addresses, built from its host (with port) as the upload road uses them.

// Without a scheme: the browser completes it as an http address.
std::string StartPageAddress(std::string_view serviceHost);
std::string StartPageUrl(std::string_view serviceHost);
std::string PostAddress(std::string_view serviceHost, std::string_view actionPath);
std::string DownloadLink(std::string_view serviceHost, std::string_view id, std::string_view name);

} // namespace orvanta
