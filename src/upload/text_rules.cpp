/*
 * Maps positions counted from 1 onto string_view's offsets from 0, clamping ranges instead of
 * failing.
 */
#include "text_rules.h"

#include <algorithm>

namespace orvanta {

std::ptrdiff_t Position(std::string_view needle, std::string_view text) {
    const size_t found = text.find(needle);
    return found == std::string_view::npos ? 0 : std::ptrdiff_t(found) + 1;
}

std::string Substring(std::string_view text, std::ptrdiff_t p, std::ptrdiff_t n) {
    const auto length = std::ptrdiff_t(text.size());
    const std::ptrdiff_t first = std::max<std::ptrdiff_t>(p, 1);
    // The end is counted from p before clamping: on "abcd", p = -1 and n = 4 give positions 1 to
    // 2, "ab".
    const std::ptrdiff_t last = std::min(p + n - 1, length);
    if (n <= 0 || first > last)
        return {};
    return std::string(text.substr(size_t(first - 1), size_t(last - first + 1)));
}

std::string CutFromFront(std::string_view text, std::ptrdiff_t n) {
    if (n <= 0)
        return std::string(text);
    // Clamped because substr throws when its start lies past the end.
    return std::string(text.substr(std::min(size_t(n), text.size())));
}

} // namespace orvanta
