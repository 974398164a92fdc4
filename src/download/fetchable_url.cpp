#include "fetchable_url.h"

#include <QByteArray>

namespace orvanta {

namespace {

QByteArray PercentEncodeOutsidePrintable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray encoded;
    encoded.reserve(qsizetype(bytes.size()));
    for (const unsigned char byte : bytes) {
        if (byte > ' ' && byte < 0x7F) {
            encoded.append(char(byte));
        } else {
            encoded.append('%');
            encoded.append(kHex[byte >> 4]);
            encoded.append(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

} // namespace

std::optional<QUrl> FetchableUrl(std::string_view link) {
    const QUrl url = QUrl::fromEncoded(PercentEncodeOutsidePrintable(link), QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace orvanta
