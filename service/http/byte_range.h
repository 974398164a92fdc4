#pragma once

#include <cstdint>
#include <string_view>

namespace orvanta::service {

// What a Range header asks of a representation of `size` bytes, for a server that sends one
// range at most.
struct RangeChoice {
    enum class Kind {
        Whole,         // no usable Range header: the whole representation, 200
        One,           // one satisfiable range, 206
        Unsatisfiable, // 416: no range within the size, or more than one range
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0; // of the range, inclusive
    std::uint64_t last = 0;  // inclusive
};

// Reads `bytes=FIRST-LAST`, `bytes=FIRST-` and `bytes=-SUFFIX` strictly. A header that is not
// well formed, or names another unit, is ignored as the protocol demands (the whole answer).
RangeChoice ChooseRange(std::string_view header, std::uint64_t size);

} // namespace orvanta::service
