#pragma once

#include <QDir>
#include <QString>
#include <cstdint>
#include <random>
#include <vector>

struct SoakFile {
    QString path; // as the queue holds it
    QString name; // the name its hashcode pair gives, and its download's
    uint64_t size = 0;
};

inline constexpr uint64_t kLargestFile = 4 << 20;

// count files in folder, of random bytes and sizes from 0 to kLargestFile (many small, some at
// the read and buffer boundaries), under names with spaces, punctuation and letters beyond ASCII.
// serial makes the names unique. Raises std::runtime_error when a file cannot be written.
std::vector<SoakFile> MakeBatch(const QDir& folder, int count, int serial, std::mt19937_64& rng);

enum class Copy { Whole, Absent, Partial, Corrupted };

// How the file at copyPath stands to the original: byte for byte the same, not there, its
// beginning only, or anything else.
Copy CompareCopy(const QString& originalPath, const QString& copyPath);
