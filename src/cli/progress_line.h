#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace orvanta {

// The progress lines of a terminal, fitted to a width in columns (display columns: see
// display_width.h). A line never wraps, since a wrapped line breaks the redraw over it: as the
// width shrinks whole fields give way, least useful first, and the name is shortened in its
// middle but always shown; no figure is ever cut short of its unit.

struct FileProgress {
    QString name; // as a terminal may show it (no control characters)
    uint64_t held = 0;
    std::optional<uint64_t> size;
    std::optional<double> bytesPerSecond;
    // Every byte is in and the part is checked against the digest (a resumed part's earlier
    // bytes may still be hashing) before it is placed: nothing arrives meanwhile.
    bool checkingPart = false;
};

// "report.pdf  117.6 MiB of 2.0 GiB   5%  43.1 MiB/s  0:44 left".
QString FileProgressLine(const FileProgress& file, int width);

struct TotalProgress {
    size_t files = 0;
    size_t placed = 0;
    size_t failed = 0;
    uint64_t held = 0; // of the files placed and running
    // The bytes of every file not failed, when any is known; some not yet known are counted at
    // the mean of those known, and the figures then marked as estimates.
    std::optional<uint64_t> size;
    bool sizeEstimated = false;
    std::optional<double> bytesPerSecond;
    // What a file done is: "placed", "uploaded".
    QString doneWord = QStringLiteral("placed");
};

// "3 of 64 files placed, 1 failed  1.2 GiB of 4.0 GiB  30%  43.1 MiB/s  1:05 left".
QString TotalProgressLine(const TotalProgress& total, int width);

} // namespace orvanta
