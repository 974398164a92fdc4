#include "read_pump.h"

#include <QCoreApplication>

namespace orvanta {

namespace {
constexpr qint64 kFullPassPeriodNs = 1'000'000;
}

ReadPump::ReadPump() {
    sinceFullPass_.start();
}

void ReadPump::afterRead() {
    if (sinceFullPass_.nsecsElapsed() >= kFullPassPeriodNs) {
        QCoreApplication::processEvents();
        sinceFullPass_.restart();
    } else {
        QCoreApplication::sendPostedEvents();
    }
}

} // namespace orvanta
