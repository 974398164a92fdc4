#include "http_request.h"

#include "ascii_case.h"

#include <algorithm>
#include <cctype>

namespace orvanta::service {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "+" stands for a blank only in a query, as forms encode it.
std::optional<std::string> Decoded(std::string_view text, bool plusIsBlank) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            decoded.push_back(char(high * 16 + low));
            i += 2;
        } else if (plusIsBlank && text[i] == '+') {
            decoded.push_back(' ');
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

} // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (SameIgnoringCase(key, name))
            return value;
    return std::nullopt;
}

std::vector<std::string_view> HttpRequest::queryValues(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : query)
        if (key == name)
            values.push_back(value);
    return values;
}

bool ParseTarget(std::string_view target, HttpRequest& request) {
    if (!target.starts_with('/'))
        return false;
    const std::size_t mark = target.find('?');
    const auto path = Decoded(target.substr(0, mark), false);
    if (!path)
        return false;
    request.target = std::string(target);
    request.path = *path;
    request.query.clear();
    if (mark == std::string_view::npos)
        return true;
    std::string_view rest = target.substr(mark + 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('&');
        const std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (pair.empty())
            continue;
        const std::size_t equals = pair.find('=');
        const auto key = Decoded(pair.substr(0, equals), true);
        const auto value = Decoded(
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
        if (!key || !value)
            return false;
        request.query.emplace_back(*key, *value);
    }
    return true;
}

std::string LinkOrigin(const HttpRequest& request, const std::string& ownHost) {
    const std::string_view host = request.host;
    const bool plain =
        !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                   c == ':' || c == '[' || c == ']';
        });
    return request.scheme + "://" + (plain ? std::string(host) : ownHost);
}

} // namespace orvanta::service
