#include "ttimer.h"

namespace orvanta {

TTimer::TTimer(std::chrono::milliseconds interval, bool enabled, QObject* parent)
    : QObject(parent) {
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, [this] { emit OnTimer(this); });
    setEnabled(enabled);
}

void TTimer::setEnabled(bool enabled) {
    if (enabled == timer_.isActive())
        return;
    if (enabled)
        timer_.start();
    else
        timer_.stop();
}

} // namespace orvanta
