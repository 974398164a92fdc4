#pragma once

#include <QString>
#include <string>

namespace orvanta {

// The program's 8-bit text is UTF-8. Bytes that are not valid UTF-8 (text made elsewhere) are
// read as Windows-1252, so every byte string shows as something and names stay usable.
QString FromEightBit(const std::string& bytes);
std::string ToEightBit(const QString& text);

} // namespace orvanta
