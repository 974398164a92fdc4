/*
 * Joins the parts of an address as they are given, without escaping or checking them, so callers
 * pass text already fit for a URL.
 */
#include "service_addresses.h"

#include "upload_texts.h"

namespace orvanta {

namespace {
constexpr std::string_view kScheme = "http://";
}

std::string StartPageAddress(std::string_view serviceHost) {
    return std::string(serviceHost) + std::string(StartPagePath);
}

std::string StartPageUrl(std::string_view serviceHost) {
    return std::string(kScheme) + StartPageAddress(serviceHost);
}

std::string PostAddress(std::string_view serviceHost, std::string_view actionPath) {
    return std::string(kScheme) + std::string(serviceHost) + "/" + std::string(actionPath);
}

std::string DownloadLink(std::string_view serviceHost, std::string_view id, std::string_view name) {
    return std::string(kScheme) + std::string(serviceHost) + "/" + std::string(id) + "/download/" +
           std::string(name);
}

} // namespace orvanta
