#pragma once

#include <QByteArrayView>
#include <cstdint>
#include <optional>

namespace orvanta {

// A 206 answer's `Content-Range: bytes FIRST-LAST/SIZE` (SIZE may be "*").
struct ContentRange {
    uint64_t first = 0;
    uint64_t last = 0;
    std::optional<uint64_t> size;
};

// Nothing unless the field is that form, with LAST not before FIRST and before SIZE.
std::optional<ContentRange> ParseContentRange(QByteArrayView field);

// A 416 answer's `Content-Range: bytes */SIZE`: the size of the file.
std::optional<uint64_t> UnsatisfiedRangeSize(QByteArrayView field);

} // namespace orvanta
