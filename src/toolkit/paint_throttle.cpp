#include "paint_throttle.h"

namespace orvanta {

namespace {
constexpr int kPeriodMs = 16;
}

PaintThrottle::PaintThrottle(std::function<void()> paint) : paint_(std::move(paint)) {
    timer_.setSingleShot(true);
    timer_.setInterval(kPeriodMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { paint_(); });
}

void PaintThrottle::request() {
    if (!timer_.isActive())
        timer_.start();
}

void PaintThrottle::flush() {
    timer_.stop();
    paint_();
}

} // namespace orvanta
