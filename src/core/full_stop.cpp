#include "full_stop.h"

namespace orvanta {

QString WithFullStop(const QString& message) {
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
}

} // namespace orvanta
