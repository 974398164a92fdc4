#include "progress_display.h"

#include "progress_format.h"

#include <QString>
#include <chrono>

namespace {

// Cursor to the start of the line, up n lines; clear to the end of the line, of the screen.
QByteArray Up(int lines) {
    return "\r\x1b[" + QByteArray::number(lines) + 'A';
}
constexpr auto kClearLine = "\x1b[K";
constexpr auto kClearBelow = "\x1b[J";
// The weight of the newest measure in a rate: steady figures that still follow a change.
constexpr double kNewWeight = 0.3;

} // namespace

void ProgressDisplay::measure(Rate& rate, uint64_t held, qint64 now) {
    if (now > rate.lastTime && held >= rate.lastHeld) {
        const double instant = double(held - rate.lastHeld) * 1000.0 / double(now - rate.lastTime);
        rate.bytesPerSecond =
            rate.measured ? (1 - kNewWeight) * rate.bytesPerSecond + kNewWeight * instant : instant;
        rate.measured = true;
    }
    rate.lastHeld = held;
    rate.lastTime = now;
}

ProgressDisplay::ProgressDisplay(const Console& console, bool draw)
    : console_(console), draw_(draw && console.terminal) {
    clock_.start();
}

ProgressDisplay::~ProgressDisplay() {
    clear();
}

QByteArray ProgressDisplay::fileLine(const File& file, Rate& rate) const {
    QByteArray tail = "  " + SizeText(file.held);
    if (file.size) {
        tail += " of " + SizeText(*file.size);
        const uint64_t percent =
            *file.size == 0 ? 100 : std::min<uint64_t>(100, file.held * 100 / *file.size);
        tail += "  " + QByteArray::number(qulonglong(percent)).rightJustified(3) + '%';
    }
    if (rate.measured) {
        tail += "  " + RateText(rate.bytesPerSecond);
        if (file.size && rate.bytesPerSecond >= 1 && *file.size >= file.held)
            tail += "  " +
                    ClockText(std::chrono::seconds(
                        qint64(double(*file.size - file.held) / rate.bytesPerSecond))) +
                    " left";
    }
    // The name gives way, so that the line never wraps (a wrapped line breaks the redraw).
    const qsizetype room = qsizetype(console_.columns) - 1 - tail.size();
    QString name = QString::fromUtf8(file.name);
    if (name.size() > room)
        name = room > 1 ? name.left(room - 1) + QChar(0x2026) : QString();
    return fitted(name.toUtf8() + tail);
}

QByteArray ProgressDisplay::fitted(QByteArray line) const {
    const qsizetype room = qsizetype(console_.columns) - 1;
    QString text = QString::fromUtf8(line);
    if (text.size() > room)
        text.truncate(room < 0 ? 0 : room);
    return text.toUtf8();
}

void ProgressDisplay::draw(const std::vector<File>& running, const Total& total) {
    if (!draw_)
        return;
    const qint64 now = clock_.elapsed();
    QByteArray screen = drawnLines_ > 0 ? Up(drawnLines_) : QByteArray("\r");
    std::map<const void*, Rate> rates;
    for (const File& file : running) {
        auto found = rates_.find(file.key);
        Rate rate = found != rates_.end() ? found->second : Rate{file.held, now, 0, false};
        measure(rate, file.held, now);
        screen += fileLine(file, rate) + kClearLine + '\n';
        rates.emplace(file.key, rate);
    }
    rates_ = std::move(rates);

    measure(totalRate_, total.fetched, now);
    QByteArray totalLine = QByteArray::number(qulonglong(total.placed)) + " of " +
                           QByteArray::number(qulonglong(total.files)) + " files placed";
    if (total.failed > 0)
        totalLine += ", " + QByteArray::number(qulonglong(total.failed)) + " failed";
    totalLine += "  " + SizeText(total.fetched);
    if (totalRate_.measured)
        totalLine += "  " + RateText(totalRate_.bytesPerSecond);
    screen += fitted(totalLine) + kClearLine + '\n' + kClearBelow;
    drawnLines_ = int(running.size()) + 1;
    console_.err->write(screen);
}

void ProgressDisplay::erase() {
    if (drawnLines_ > 0)
        console_.err->write(Up(drawnLines_) + kClearBelow);
    drawnLines_ = 0;
}

void ProgressDisplay::message(const QByteArray& line) {
    erase();
    console_.err->write(line + '\n');
}

void ProgressDisplay::clear() {
    if (draw_)
        erase();
}
