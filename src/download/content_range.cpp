#include "content_range.h"

#include "ascii_text.h"

#include <string_view>

namespace orvanta {

namespace {

std::string_view TrimmedText(QByteArrayView field) {
    return TrimAsciiSpace(std::string_view(field.data(), size_t(field.size())));
}

} // namespace

// By hand: three numbers in a fixed frame, no library needed.
std::optional<ContentRange> ParseContentRange(QByteArrayView field) {
    const std::string_view text = TrimmedText(field);
    if (!text.starts_with("bytes "))
        return std::nullopt;
    const std::string_view range = TrimAsciiSpace(text.substr(6));
    const size_t dash = range.find('-');
    const size_t slash = range.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = ParseDecimal(range.substr(0, dash));
    const auto last = ParseDecimal(range.substr(dash + 1, slash - dash - 1));
    const std::string_view sizeText = range.substr(slash + 1);
    const auto size = sizeText == "*" ? std::nullopt : ParseDecimal(sizeText);
    if (!first || !last || *last < *first || (sizeText != "*" && (!size || *size <= *last)))
        return std::nullopt;
    return ContentRange{*first, *last, size};
}

std::optional<uint64_t> UnsatisfiedRangeSize(QByteArrayView field) {
    const std::string_view text = TrimmedText(field);
    if (!text.starts_with("bytes */"))
        return std::nullopt;
    return ParseDecimal(TrimAsciiSpace(text.substr(8)));
}

} // namespace orvanta
