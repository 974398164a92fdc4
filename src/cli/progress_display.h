#pragma once

#include "console.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The lines a terminal shows while files download: one per running file (name, bytes, percent,
// rate, time left) and a total, drawn over the previous ones. Messages go above them.
class ProgressDisplay {
public:
    struct File {
        const void* key = nullptr; // the same for one file from draw to draw (its rate)
        QByteArray name;
        uint64_t held = 0;
        std::optional<uint64_t> size;
    };
    struct Total {
        size_t placed = 0;
        size_t failed = 0;
        size_t files = 0;
        uint64_t fetched = 0; // by this run
    };

    // Draws nothing unless the console is a terminal and drawing is asked for.
    ProgressDisplay(const Console& console, bool draw);
    ~ProgressDisplay();

    void draw(const std::vector<File>& running, const Total& total);
    // A line above the progress lines, which are drawn again at the next draw.
    void message(const QByteArray& line);
    // Takes the progress lines away for good.
    void clear();

private:
    struct Rate {
        uint64_t lastHeld = 0;
        qint64 lastTime = 0;
        double bytesPerSecond = 0;
        bool measured = false;
    };
    static void measure(Rate& rate, uint64_t held, qint64 now);
    QByteArray fileLine(const File& file, Rate& rate) const;
    QByteArray fitted(QByteArray line) const;
    void erase();

    const Console& console_;
    const bool draw_;
    QElapsedTimer clock_;
    int drawnLines_ = 0;
    std::map<const void*, Rate> rates_;
    Rate totalRate_;
};
