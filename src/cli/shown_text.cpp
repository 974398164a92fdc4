#include "shown_text.h"

#include "eight_bit_text.h"

namespace orvanta {

QByteArray ShownText(std::string_view bytes) {
    QString text = FromEightBit(std::string(bytes));
    for (QChar& c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            c = QLatin1Char('?');
    return text.toUtf8();
}

} // namespace orvanta
