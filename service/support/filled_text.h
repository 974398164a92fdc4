#pragma once

#include <string>
#include <string_view>

namespace orvanta::service {

// `text` with every %1, %2 and %3 replaced by the matching value.
inline std::string Filled(std::string_view text, std::string_view first,
                          std::string_view second = {}, std::string_view third = {}) {
    std::string filled;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '3') {
            const char which = text[++i];
            filled += which == '1' ? first : which == '2' ? second : third;
        } else {
            filled += text[i];
        }
    }
    return filled;
}

} // namespace orvanta::service
