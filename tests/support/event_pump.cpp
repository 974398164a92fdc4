#include "event_pump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace orvanta {

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    QTimer wake; // so that a loop with nothing to do still returns to look
    wake.start(20);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void PumpFor(std::chrono::milliseconds period) {
    PumpUntil([] { return false; }, period);
}

} // namespace orvanta
