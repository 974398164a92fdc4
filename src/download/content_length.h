#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The body length an answer announces: a whole decimal number from 0 up, in 64 bits. Anything
// else (empty, a sign, a fraction, trailing text, too large) announces nothing.
std::optional<uint64_t> ParseContentLength(std::string_view text);

// What the progress display counts against: the announced length, 1025 when the answer sent no
// length, and -1 when it sent one that cannot be read (a gauge refuses that as its maximum).
int64_t DisplayTotal(const std::optional<std::string>& header);

// The total as the caption shows it: an unreadable length (-1) in its unsigned 32-bit form,
// 4,294,967,295.
uint64_t ShownTotal(int64_t total);

} // namespace orvanta
