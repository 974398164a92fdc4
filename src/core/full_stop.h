#pragma once

#include <QString>

namespace orvanta {

// The error box ends a message with a full stop when its last character sorts after ".":
// letters and digits get one, ".", "!" and ")" do not.
QString WithFullStop(const QString& message);

} // namespace orvanta
