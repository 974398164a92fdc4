#include "tgauge.h"

#include "toolkit_failure.h"
#include "toolkit_texts.h"

#include <QPainter>
#include <algorithm>
#include <limits>
#include <string>

namespace orvanta {

namespace {

[[noreturn]] void OutOfRange(int64_t lowest, int64_t highest) {
    throw ToolkitError(
        ToolkitFailureKind::ValueOutOfRange,
        QString::fromUtf8(ValueOutOfRangeMessage).arg(lowest).arg(highest).toStdString());
}

} // namespace

int GaugePercent(int64_t min, int64_t max, int64_t progress) {
    if (max <= min)
        return 0;
    // Done in long double: 100 * (progress - min) overflows 64 bits near the top of the range.
    const long double done =
        static_cast<long double>(progress - min) * 100.0L / static_cast<long double>(max - min);
    return static_cast<int>(done);
}

TGauge::TGauge(QWidget* parent) : QWidget(parent), paint_([this] { update(); }) {}

void TGauge::setMinValue(int64_t value) {
    if (value > max_)
        OutOfRange(std::numeric_limits<int32_t>::min(), max_ - 1);
    min_ = value;
    progress_ = std::max(progress_, min_);
    changed();
}

void TGauge::setMaxValue(int64_t value) {
    if (value < min_)
        OutOfRange(min_ + 1, std::numeric_limits<int32_t>::max());
    max_ = value;
    progress_ = std::min(progress_, max_);
    changed();
}

void TGauge::setProgress(int64_t value) {
    progress_ = std::clamp(value, min_, max_);
    changed();
}

int TGauge::PercentDone() const {
    return GaugePercent(min_, max_, progress_);
}

void TGauge::setForeColor(const QColor& color) {
    fore_ = color;
    changed();
}

void TGauge::setBackColor(const QColor& color) {
    back_ = color;
    changed();
}

void TGauge::changed() {
    paint_.request();
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, back_);
    const int percent = PercentDone();
    QRect bar = area;
    bar.setWidth(area.width() * percent / 100);
    painter.fillRect(bar, fore_);

    // The text reads in the bar's colour over the background and in the background's over the bar.
    const QString text = QStringLiteral("%1%").arg(percent);
    painter.setFont(font());
    painter.setPen(fore_);
    painter.drawText(area, Qt::AlignCenter, text);
    painter.setClipRect(bar);
    painter.setPen(back_);
    painter.drawText(area, Qt::AlignCenter, text);
}

} // namespace orvanta
