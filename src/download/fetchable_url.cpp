#include "fetchable_url.h"

#include "ascii_text.h"

#include <QByteArray>

namespace orvanta {

namespace {

bool IsPrintable(unsigned char byte) {
    return byte > ' ' && byte < 0x7F;
}

} // namespace

std::optional<QUrl> FetchableUrl(std::string_view link) {
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(PercentEncode(link, IsPrintable)),
                                       QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

TransferRequest FileRequest(const QUrl& url, TransferRequest::Method method) {
    TransferRequest request;
    request.method = method;
    request.url = url;
    request.headers = {{"Accept-Encoding", "identity"}};
    return request;
}

} // namespace orvanta
