#pragma once

#include "settings.h"
#include "transfer_settings.h"

#include <QByteArray>

// What every road's transfers take from the program's settings: its agent name, periods and
// limits.
inline orvanta::TransferSettings TransferSettingsOf(const Settings& settings) {
    orvanta::TransferSettings transfer;
    transfer.userAgent = QByteArray::fromStdString(settings.agentName);
    transfer.connectTimeout = settings.connectTimeout;
    transfer.idleTimeout = settings.idleTimeout;
    transfer.lowSpeedLimit = settings.lowSpeedLimit;
    transfer.maxTime = settings.maxTime;
    transfer.rateLimit = settings.rateLimit;
    return transfer;
}
