#include "byte_count_format.h"

#include <QLocale>
#include <algorithm>
#include <charconv>

namespace orvanta {

namespace {
constexpr int kMinimumDigits = 4;
constexpr int kGroupSize = 3;
} // namespace

QString FormatByteCount(uint64_t count, QStringView separator) {
    char digits[24];
    const int length = int(std::to_chars(digits, digits + sizeof digits, count).ptr - digits);
    const int padded = std::max(length, kMinimumDigits);

    QString text;
    text.reserve(padded + (padded - 1) / kGroupSize * separator.size());
    for (int position = 0; position < padded; ++position) {
        if (position > 0 && (padded - position) % kGroupSize == 0)
            text.append(separator);
        const int digit = position - (padded - length);
        text.append(QLatin1Char(digit < 0 ? '0' : digits[digit]));
    }
    return text;
}

QString FormatByteCount(uint64_t count) {
    return FormatByteCount(count, QLocale().groupSeparator());
}

} // namespace orvanta
