#pragma once

#include <QByteArrayView>
#include <QString>

namespace orvanta {

// Where Linux lists the TCP congestion controls a socket may ask for without privileges.
inline const QString kAllowedCongestionControls =
    QStringLiteral("/proc/sys/net/ipv4/tcp_allowed_congestion_control");

// Whether `name` is among those the list at `allowedList` names (none when it cannot be read).
bool CongestionControlAllowed(QByteArrayView name,
                              const QString& allowedList = kAllowedCongestionControls);

} // namespace orvanta
