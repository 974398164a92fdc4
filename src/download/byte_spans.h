#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace orvanta {

// Which bytes of a file are written, as disjoint spans [first, end) kept merged: what a part
// file filled by several ranges at once holds, and what a later run still has to fetch.
class ByteSpans {
public:
    using Span = std::pair<uint64_t, uint64_t>; // first, end

    void add(uint64_t first, uint64_t end);
    // Bytes written in all.
    uint64_t covered() const { return covered_; }
    // The end of the span from byte 0 on: so much of the file is written from its start.
    uint64_t prefix() const;
    // The spans of [0, total) not written, in order.
    std::vector<Span> missing(uint64_t total) const;

    // "0-1048575,2097152-3145727": each span by its first and last byte; empty when none.
    QByteArray text() const;
    // Nothing unless the text is that form, its spans in order, apart, and within [0, total).
    static std::optional<ByteSpans> FromText(QByteArrayView text, uint64_t total);

private:
    std::map<uint64_t, uint64_t> spans_; // first -> end
    uint64_t covered_ = 0;
};

} // namespace orvanta
