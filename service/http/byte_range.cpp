// Hand-written: neither libmicrohttpd nor another Debian library parses a Range header for a
// server, and the grammar is a few lines.
#include "byte_range.h"

#include "ascii_case.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace orvanta::service {

namespace {

// Digits only; a number past 64 bits stands for the largest one (it can only be past the end).
std::optional<std::uint64_t> Number(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

struct AskedRange {
    std::optional<std::uint64_t> first; // absent: a suffix of `last` bytes
    std::optional<std::uint64_t> last;
};

std::optional<AskedRange> ParseAskedRange(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::string_view before = text.substr(0, dash);
    const std::string_view after = text.substr(dash + 1);
    AskedRange asked;
    if (before.empty()) {
        asked.last = Number(after);
        if (!asked.last)
            return std::nullopt;
        return asked;
    }
    asked.first = Number(before);
    if (!asked.first)
        return std::nullopt;
    if (!after.empty()) {
        asked.last = Number(after);
        if (!asked.last || *asked.last < *asked.first)
            return std::nullopt;
    }
    return asked;
}

} // namespace

RangeChoice ChooseRange(std::string_view header, std::uint64_t size) {
    header = TrimBlanks(header);
    const std::size_t equals = header.find('=');
    if (equals == std::string_view::npos || !SameIgnoringCase(header.substr(0, equals), "bytes"))
        return {};
    std::vector<AskedRange> askedRanges;
    std::string_view rest = header.substr(equals + 1);
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view element = TrimBlanks(rest.substr(0, comma));
        if (!element.empty()) {
            const auto asked = ParseAskedRange(element);
            if (!asked)
                return {};
            askedRanges.push_back(*asked);
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (askedRanges.empty())
        return {};
    RangeChoice choice;
    choice.kind = RangeChoice::Kind::Unsatisfiable;
    if (askedRanges.size() > 1 || size == 0)
        return choice;
    const AskedRange& asked = askedRanges.front();
    if (!asked.first) {
        if (*asked.last == 0)
            return choice;
        choice.first = size - std::min(size, *asked.last);
        choice.last = size - 1;
    } else {
        if (*asked.first >= size)
            return choice;
        choice.first = *asked.first;
        choice.last = std::min(asked.last.value_or(size - 1), size - 1);
    }
    choice.kind = RangeChoice::Kind::One;
    return choice;
}

} // namespace orvanta::service
