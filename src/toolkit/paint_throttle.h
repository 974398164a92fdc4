#pragma once

#include <QTimer>
#include <functional>

namespace orvanta {

// Coalesces repaints of a control that changes after every network read: at most one paint per
// period, so that a read costs microseconds instead of a paint.
class PaintThrottle {
public:
    explicit PaintThrottle(std::function<void()> paint);
    void request();
    void flush();

private:
    QTimer timer_;
    std::function<void()> paint_;
};

} // namespace orvanta
