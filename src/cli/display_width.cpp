#include "display_width.h"

#include <clocale>
#include <cwchar>
#include <locale.h>
#include <vector>

namespace orvanta {

namespace {

constexpr int kEllipsisWidth = 1;
const QString kEllipsis = QString(QChar(0x2026));

// A character with the combining marks after it: what a terminal draws in one place.
struct Cluster {
    qsizetype start = 0;
    qsizetype length = 0;
    int width = 0;
};

// wcwidth() reads the thread's character type; the program's own locale may be "C", in which
// every character past ASCII has no width. The tables of C.UTF-8 are the same in every locale.
class Utf8Widths {
public:
    Utf8Widths() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr))) {}
    ~Utf8Widths() {
        if (locale_)
            freelocale(locale_);
    }
    Utf8Widths(const Utf8Widths&) = delete;
    Utf8Widths& operator=(const Utf8Widths&) = delete;

    // -1 for a character without a printable form; terminals then show one column.
    int width(char32_t c) const {
        const locale_t previous = locale_ ? uselocale(locale_) : locale_t(nullptr);
        const int width = wcwidth(wchar_t(c));
        if (locale_)
            uselocale(previous);
        return width < 0 ? 1 : width;
    }

private:
    locale_t locale_;
};

std::vector<Cluster> Clusters(const QString& text) {
    static const Utf8Widths kWidths;
    std::vector<Cluster> clusters;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        ++i;
        const int width = kWidths.width(c);
        if (width == 0 && !clusters.empty()) {
            clusters.back().length += i - start;
            continue;
        }
        clusters.push_back({start, i - start, width});
    }
    return clusters;
}

} // namespace

int DisplayWidth(const QString& text) {
    int width = 0;
    for (const Cluster& cluster : Clusters(text))
        width += cluster.width;
    return width;
}

QString LeftFitted(const QString& text, int columns) {
    int width = 0;
    qsizetype end = 0;
    for (const Cluster& cluster : Clusters(text)) {
        if (width + cluster.width > columns)
            break;
        width += cluster.width;
        end = cluster.start + cluster.length;
    }
    return text.left(end);
}

QString MiddleShortened(const QString& text, int columns) {
    const std::vector<Cluster> clusters = Clusters(text);
    int total = 0;
    for (const Cluster& cluster : clusters)
        total += cluster.width;
    if (total <= columns)
        return text;
    if (columns < kEllipsisWidth)
        return QString();
    const int room = columns - kEllipsisWidth;
    // The end gets the smaller half: a name's extension is short and its stem tells more.
    const int endRoom = room / 2;
    int endWidth = 0;
    size_t endFirst = clusters.size();
    while (endFirst > 0 && endWidth + clusters[endFirst - 1].width <= endRoom) {
        --endFirst;
        endWidth += clusters[endFirst].width;
    }
    int startWidth = 0;
    size_t startEnd = 0;
    while (startEnd < endFirst && startWidth + clusters[startEnd].width <= room - endWidth) {
        startWidth += clusters[startEnd].width;
        ++startEnd;
    }
    // A wide character at the start that did not fit may leave room for one more at the end.
    while (endFirst > startEnd && startWidth + endWidth + clusters[endFirst - 1].width <= room) {
        --endFirst;
        endWidth += clusters[endFirst].width;
    }
    const qsizetype headLength =
        startEnd == 0 ? 0 : clusters[startEnd - 1].start + clusters[startEnd - 1].length;
    const qsizetype tailStart = endFirst < clusters.size() ? clusters[endFirst].start : text.size();
    return text.left(headLength) + kEllipsis + text.mid(tailStart);
}

} // namespace orvanta
