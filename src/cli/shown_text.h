#pragma once

#include <QByteArray>
#include <string_view>

namespace orvanta {

// Bytes from the network (a name, a reason) as a terminal line shows them: UTF-8, bytes that are
// not UTF-8 read as Windows-1252, and control characters as "?", so that no name can move the
// cursor, clear the screen or split a line.
QByteArray ShownText(std::string_view bytes);

} // namespace orvanta
