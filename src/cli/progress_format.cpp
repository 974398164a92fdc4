#include "progress_format.h"

#include <array>

namespace orvanta {

QByteArray SizeText(uint64_t bytes) {
    constexpr std::array<const char*, 5> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024)
        return QByteArray::number(qulonglong(bytes)) + " B";
    double value = double(bytes) / 1024;
    size_t unit = 0;
    // 1023.95 and above would show as "1024.0": the next unit reads better.
    while (value >= 1023.95 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    return QByteArray::number(value, 'f', 1) + ' ' + kUnits[unit];
}

QByteArray RateText(double bytesPerSecond) {
    return SizeText(uint64_t(bytesPerSecond < 0 ? 0 : bytesPerSecond)) + "/s";
}

QByteArray ClockText(std::chrono::seconds duration) {
    const long long total = duration.count() < 0 ? 0 : duration.count();
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    const auto twoDigits = [](long long n) { return QByteArray::number(n).rightJustified(2, '0'); };
    if (hours > 0)
        return QByteArray::number(hours) + ':' + twoDigits(minutes) + ':' + twoDigits(seconds);
    return QByteArray::number(minutes) + ':' + twoDigits(seconds);
}

} // namespace orvanta
