#pragma once

#include <QByteArray>
#include <QString>

namespace orvanta {

// The text of a page body as a browser reads it: a byte-order mark first, then the charset of the
// Content-Type header, then the page's own <meta> declaration, else UTF-8, or Windows-1252 when
// the bytes are not valid UTF-8. A charset this machine does not know counts as none.
QString DecodeHtmlBody(const QByteArray& body, const QString& contentType);

// The charset parameter of a Content-Type value ("text/html; charset=utf-8"), empty when none.
QByteArray CharsetOfContentType(QByteArrayView contentType);

// The charset that a page declares in a <meta> tag within its first 1024 bytes, empty when none.
QByteArray MetaCharset(QByteArrayView body);

} // namespace orvanta
