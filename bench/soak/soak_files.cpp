/*
 * Makes the random files a batch uploads and later judges what came back. MakeBatch draws a name,
 * a size and the contents from the caller's random engine, so the order of its draws decides what
 * a seed produces. CompareCopy reads both files whole into memory, which the size limit keeps
 * cheap.
 */
#include "soak_files.h"

#include <QFile>
#include <QFileInfo>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

constexpr std::array<const char*, 22> kStems = {
    "report",           "holiday photo", "Ünïcödé file",    "naïve café",
    "日本語のファイル", "Ελληνικά",      "O'Brien's notes", "50% off",
    "fish & chips",     "hash#tag",      "plus+minus",      "semi;colon",
    "emoji 🎉",          "two  spaces",   "comma, here",     "(brackets) [and] {braces}",
    "tilde~",           "back`tick",     "equals=sign",     "at@sign",
    "dollar$",          "Zürich Straße",
};
constexpr std::array<const char*, 10> kExtensions = {".txt", ".bin",    ".jpg", ".png",  ".pdf",
                                                     ".zip", ".tar.gz", "",     ".HTML", ".mp4"};
// Sizes at the fetch's read size, the service's send chunk and the part file's buffer.
constexpr std::array<uint64_t, 12> kEdgeSizes = {1,     2,     1024,  1025,   1026,   2050,
                                                 65535, 65536, 65537, 262144, 262145, 1048576};

template <typename T, size_t N>
const T& PickOne(const std::array<T, N>& choices, std::mt19937_64& rng) {
    return choices[std::uniform_int_distribution<size_t>(0, N - 1)(rng)];
}

// Of a hundred draws about 6 give an empty file, 16 an edge size and 78 a size from the spread
// below.
uint64_t RandomSize(std::mt19937_64& rng) {
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
    if (kind < 6)
        return 0;
    if (kind < 22)
        return PickOne(kEdgeSizes, rng);
    // Spread evenly over the orders of magnitude, so that most files are small.
    const double exponent =
        std::uniform_real_distribution<double>(0.0, std::log(double(kLargestFile)))(rng);
    // The exponent runs from 0 to about 15.25, so half of these sizes lie below 2048 bytes, the
    // square root of the 4 MiB limit. The minimum catches a result rounded past the limit.
    return std::min<uint64_t>(kLargestFile, uint64_t(std::exp(exponent)));
}

// Each draw fills eight bytes, lowest first, and the inner bound trims the last one: 10 bytes take
// two draws, the second giving two bytes. The loop writes the whole array, which starts
// uninitialized.
QByteArray RandomBytes(uint64_t size, std::mt19937_64& rng) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (uint64_t i = 0; i < size; i += 8) {
        const uint64_t word = rng();
        for (uint64_t k = 0; k < 8 && i + k < size; ++k)
            bytes[qsizetype(i + k)] = char((word >> (8 * k)) & 0xFF);
    }
    return bytes;
}

// Raises when the file does not open, so that an unreadable file is not compared as an empty one.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    return file.readAll();
}

} // namespace

std::vector<SoakFile> MakeBatch(const QDir& folder, int count, int serial, std::mt19937_64& rng) {
    std::vector<SoakFile> files;
    for (int i = 0; i < count; ++i) {
        SoakFile file;
        // Batch 3 numbers its files 300, 301 and so on, so names stay unique as long as a batch
        // has at most 100 files.
        file.name = QString::fromUtf8(PickOne(kStems, rng)) + ' ' +
                    QString::number(serial * 100 + i) +
                    QString::fromUtf8(PickOne(kExtensions, rng));
        file.path = QDir::toNativeSeparators(folder.filePath(file.name));
        file.size = RandomSize(rng);
        const QByteArray bytes = RandomBytes(file.size, rng);
        QFile out(file.path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush())
            throw std::runtime_error("Cannot write " + file.path.toStdString() + ": " +
                                     out.errorString().toStdString());
        files.push_back(std::move(file));
    }
    return files;
}

Copy CompareCopy(const QString& originalPath, const QString& copyPath) {
    if (!QFileInfo::exists(copyPath))
        return Copy::Absent;
    const QByteArray original = ReadAll(originalPath);
    const QByteArray copy = ReadAll(copyPath);
    if (copy == original)
        return Copy::Whole;
    // An empty copy of a file with contents counts as partial, since any contents start with
    // nothing. A copy longer than its original falls through to corrupted.
    if (copy.size() < original.size() && original.startsWith(copy))
        return Copy::Partial;
    return Copy::Corrupted;
}
