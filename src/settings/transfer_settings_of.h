#pragma once

#include "settings.h"
#include "transfer_settings.h"

#include <QByteArray>

namespace orvanta {

// What every road's transfers take from the program's settings: its agent name, periods and
// limits.
inline TransferSettings TransferSettingsOf(const Settings& settings) {
    TransferSettings transfer;
    transfer.userAgent = QByteArray::fromStdString(settings.agentName);
    transfer.connectTimeout = settings.connectTimeout;
    transfer.idleTimeout = settings.idleTimeout;
    transfer.lowSpeedLimit = settings.lowSpeedLimit;
    transfer.maxTime = settings.maxTime;
    transfer.rateLimit = settings.rateLimit;
    return transfer;
}

} // namespace orvanta
