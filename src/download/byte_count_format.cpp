#include "byte_count_format.h"

#include <QLocale>
#include <algorithm>
#include <charconv>
#include <iterator>

namespace orvanta {

namespace {
constexpr int kMinimumDigits = 4;
constexpr int kGroupSize = 3;
} // namespace

void AppendByteCount(QString& text, uint64_t count, QStringView separator) {
    char digits[24];
    const int length = int(std::to_chars(digits, digits + sizeof digits, count).ptr - digits);
    const int padded = std::max(length, kMinimumDigits);
    // Built whole on the stack, then appended once.
    char16_t shown[96];
    qsizetype size = 0;
    for (int position = 0; position < padded; ++position) {
        if (position > 0 && (padded - position) % kGroupSize == 0)
            for (const QChar separatorCharacter : separator)
                if (size < qsizetype(std::size(shown)))
                    shown[size++] = separatorCharacter.unicode();
        const int digit = position - (padded - length);
        if (size < qsizetype(std::size(shown)))
            shown[size++] = char16_t(digit < 0 ? '0' : digits[digit]);
    }
    text.append(QStringView(shown, size));
}

QString FormatByteCount(uint64_t count, QStringView separator) {
    QString text;
    AppendByteCount(text, count, separator);
    return text;
}

QString FormatByteCount(uint64_t count) {
    return FormatByteCount(count, QLocale().groupSeparator());
}

} // namespace orvanta
