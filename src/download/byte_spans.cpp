#include "byte_spans.h"

#include "ascii_text.h"

#include <string_view>

namespace orvanta {

void ByteSpans::add(uint64_t first, uint64_t end) {
    if (first >= end)
        return;
    // Every span that touches or overlaps [first, end) is taken into it.
    auto at = spans_.upper_bound(first);
    if (at != spans_.begin() && std::prev(at)->second >= first)
        --at;
    while (at != spans_.end() && at->first <= end) {
        first = std::min(first, at->first);
        end = std::max(end, at->second);
        covered_ -= at->second - at->first;
        at = spans_.erase(at);
    }
    spans_.emplace(first, end);
    covered_ += end - first;
}

uint64_t ByteSpans::prefix() const {
    return !spans_.empty() && spans_.begin()->first == 0 ? spans_.begin()->second : 0;
}

std::vector<ByteSpans::Span> ByteSpans::missing(uint64_t total) const {
    std::vector<Span> gaps;
    uint64_t at = 0;
    for (const auto& [first, end] : spans_) {
        if (first >= total)
            break;
        if (first > at)
            gaps.emplace_back(at, first);
        at = std::max(at, end);
    }
    if (at < total)
        gaps.emplace_back(at, total);
    return gaps;
}

QByteArray ByteSpans::text() const {
    QByteArray text;
    for (const auto& [first, end] : spans_) {
        if (!text.isEmpty())
            text += ',';
        text +=
            QByteArray::number(qulonglong(first)) + '-' + QByteArray::number(qulonglong(end - 1));
    }
    return text;
}

// By hand: pairs of decimals between commas, no library needed.
std::optional<ByteSpans> ByteSpans::FromText(QByteArrayView text, uint64_t total) {
    ByteSpans spans;
    std::string_view rest(text.data(), size_t(text.size()));
    uint64_t next = 0; // the earliest byte the next span may start at
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t dash = item.find('-');
        if (dash == std::string_view::npos)
            return std::nullopt;
        const auto first = ParseDecimal(item.substr(0, dash));
        const auto last = ParseDecimal(item.substr(dash + 1));
        if (!first || !last || *last < *first || *first < next || *last >= total ||
            (comma != std::string_view::npos && rest.empty()))
            return std::nullopt;
        spans.add(*first, *last + 1);
        next = *last + 2;
    }
    return spans;
}

} // namespace orvanta
