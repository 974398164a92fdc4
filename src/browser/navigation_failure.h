#pragma once

#include "transfer_failure.h"

#include <QByteArray>
#include <QString>

namespace orvanta {

// Why a navigation showed the engine's error page instead of a server's: how its transfer
// failed, and the reason a person reads, which names the address (browser_texts.h).
struct NavigationFailure {
    FailureKind kind = FailureKind::Other;
    QString reason;
};

// The failure of the navigation to address (as shown) whose transfer failed so.
NavigationFailure FailedNavigation(const QString& address, const TransferFailure& failure);

// The small page the engine shows in place of one it could not load.
QByteArray ErrorPageHtml(const QString& reason);

} // namespace orvanta
