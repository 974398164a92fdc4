/*
 * Makes file contents that the same seed and size always reproduce, and draws the sizes of such
 * files.
 */
#include "payload.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvanta::load {

namespace {

struct SizeRange {
    std::size_t least;
    std::size_t most;
};

constexpr std::array<SizeRange, 4> kSizeRanges{{
    {0, 0},
    {1, 4 * 1024},
    {4 * 1024 + 1, 512 * 1024},
    {512 * 1024 + 1, 4 * 1024 * 1024},
}};

} // namespace

std::string PayloadBytes(std::uint64_t seed, std::size_t size) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; at += sizeof(std::uint64_t)) {
        const std::uint64_t word = random();
        // The last word is cut to fit: for size 10 the second pass copies only 2 bytes.
        std::memcpy(bytes.data() + at, &word, std::min(sizeof word, size - at));
    }
    return bytes;
}

std::size_t RandomPayloadSize(std::mt19937_64& random) {
    // The range is drawn first, so about one file in four is empty.
    const SizeRange range =
        kSizeRanges[std::uniform_int_distribution<std::size_t>(0, kSizeRanges.size() - 1)(random)];
    return std::uniform_int_distribution<std::size_t>(range.least, range.most)(random);
}

} // namespace orvanta::load
