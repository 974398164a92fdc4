#include "tus_headers.h"

#include "ascii_case.h"
#include "base64.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace orvanta::service::tus {

std::optional<std::uint64_t> ByteCount(std::string_view text) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > std::uint64_t(INT64_MAX))
        return std::nullopt;
    return value;
}

std::optional<std::string> Metadata::value(std::string_view key) const {
    for (const auto& [name, value] : pairs) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

std::optional<Metadata> ParseMetadata(std::string_view text) {
    Metadata metadata;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view pair = TrimBlanks(text.substr(0, comma));
        const std::size_t space = pair.find(' ');
        const std::string_view key = pair.substr(0, space);
        const std::string_view encoded =
            space == std::string_view::npos ? std::string_view() : pair.substr(space + 1);
        const auto value = Base64Decoded(encoded);
        if (key.empty() || !value || metadata.value(key))
            return std::nullopt;
        metadata.pairs.emplace_back(std::string(key), *value);
        if (comma == std::string_view::npos)
            return metadata;
        text.remove_prefix(comma + 1);
    }
}

std::optional<Checksum> ParseChecksum(std::string_view text) {
    text = TrimBlanks(text);
    const std::size_t space = text.find(' ');
    if (space == 0 || space == std::string_view::npos)
        return std::nullopt;
    const auto digest = Base64Decoded(text.substr(space + 1));
    if (!digest || digest->empty())
        return std::nullopt;
    return Checksum{std::string(text.substr(0, space)), *digest};
}

// Spelled out here rather than by strftime, whose day and month names follow the locale.
std::string HttpDate(std::chrono::system_clock::time_point when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                  parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

} // namespace orvanta::service::tus
