#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

namespace orvanta {

// A byte count as the download caption shows it, the pattern "0,000": at least four digits,
// zero-padded, the separator between groups of three counted from the right.
QString FormatByteCount(uint64_t count, QStringView separator);

// The same, appended to text: one allocation at most, for a caption made after every read.
void AppendByteCount(QString& text, uint64_t count, QStringView separator);

// The same with the group separator of the default locale (the user's, unless set otherwise).
QString FormatByteCount(uint64_t count);

} // namespace orvanta
