#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>

namespace orvanta {

// "512 B", "1.5 KiB", "12.3 MiB", "1.0 GiB": binary units, one decimal above bytes.
QByteArray SizeText(uint64_t bytes);
// "12.3 MiB/s".
QByteArray RateText(double bytesPerSecond);
// "0:05", "12:34", "1:02:03".
QByteArray ClockText(std::chrono::seconds duration);

} // namespace orvanta
