#pragma once

#include "paint_throttle.h"

#include <QColor>
#include <QWidget>
#include <cstdint>

namespace orvanta {

// Progress gauge: a horizontal bar with its percentage done as centred text. Values are 64-bit
// so that files past 4 GiB show their true figures.
class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);

    int64_t MinValue() const { return min_; }
    int64_t MaxValue() const { return max_; }
    int64_t Progress() const { return progress_; }
    // Raises "Value must be between %d and %d" for a maximum below the minimum.
    void setMinValue(int64_t value);
    void setMaxValue(int64_t value);
    // Held within [minimum, maximum].
    void setProgress(int64_t value);
    int PercentDone() const;

    void setForeColor(const QColor& color);
    void setBackColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();

    int64_t min_ = 0;
    int64_t max_ = 100;
    int64_t progress_ = 0;
    QColor fore_ = Qt::black;
    QColor back_ = Qt::white;
    PaintThrottle paint_;
};

// The percentage the gauge shows: floor(100 * (progress - min) / (max - min)), 0 when max == min.
int GaugePercent(int64_t min, int64_t max, int64_t progress);

} // namespace orvanta
