#include "content_range.h"

#include "ascii_text.h"

#include <QByteArray>

namespace orvanta {

namespace {

std::optional<uint64_t> Number(const QByteArray& digits) {
    return ParseDecimal(std::string_view(digits.constData(), size_t(digits.size())));
}

} // namespace

// By hand: three numbers in a fixed frame, no library needed.
std::optional<ContentRange> ParseContentRange(QByteArrayView field) {
    const QByteArray text = field.toByteArray().trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const QByteArray range = text.mid(6).trimmed();
    const qsizetype dash = range.indexOf('-');
    const qsizetype slash = range.indexOf('/');
    if (dash < 0 || slash < dash)
        return std::nullopt;
    const auto first = Number(range.left(dash));
    const auto last = Number(range.mid(dash + 1, slash - dash - 1));
    const QByteArray sizeText = range.mid(slash + 1);
    const auto size = sizeText == "*" ? std::nullopt : Number(sizeText);
    if (!first || !last || *last < *first || (sizeText != "*" && (!size || *size <= *last)))
        return std::nullopt;
    return ContentRange{*first, *last, size};
}

std::optional<uint64_t> UnsatisfiedRangeSize(QByteArrayView field) {
    const QByteArray text = field.toByteArray().trimmed();
    if (!text.startsWith("bytes */"))
        return std::nullopt;
    return Number(text.mid(8).trimmed());
}

} // namespace orvanta
