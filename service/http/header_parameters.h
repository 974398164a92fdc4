#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::service {

// A header value of the form `type; name=value; name="quoted value"`. The type and the parameter
// names are lower-cased; the first of repeated parameters counts.
struct HeaderValue {
    std::string type;
    std::map<std::string, std::string> parameters;
};

// Nothing when the text does not have that form. A backslash inside quotes is an ordinary
// character: senders put Windows paths there unescaped.
std::optional<HeaderValue> ParseHeaderValue(std::string_view text);

// The boundary of a multipart/form-data Content-Type, or nothing.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

} // namespace orvanta::service
