#include "congestion_control.h"

#include <QFile>

namespace orvanta {

bool CongestionControlAllowed(QByteArrayView name, const QString& allowedList) {
    QFile list(allowedList);
    if (name.isEmpty() || !list.open(QIODevice::ReadOnly))
        return false;
    // One line, the names split by spaces; a proc file reports no size, so it is read to its end.
    const QList<QByteArray> names = list.readAll().simplified().split(' ');
    return names.contains(name);
}

} // namespace orvanta
