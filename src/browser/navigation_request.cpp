#include "navigation_request.h"

#include "ascii_text.h"

#include <QRegularExpression>

namespace orvanta {

namespace {

// Whether `name` is an HTTP field name: RFC 9110 token characters, at least one.
bool IsHeaderName(QByteArrayView name) {
    if (name.isEmpty())
        return false;
    for (char c : name) {
        const bool alphanumeric =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

// Fields that frame the message: the client writes them for the body it sends, and a caller's
// would contradict them.
bool IsFramingField(const QByteArray& name) {
    for (const char* framing : {"Content-Length", "Transfer-Encoding", "Host", "Connection",
                                "Expect", "TE", "Trailer", "Upgrade"})
        if (SameIgnoringAsciiCase(name.toStdString(), framing))
            return true;
    return false;
}

} // namespace

QString AddressWithScheme(const QString& address) {
    // "localhost:8642/x" must not read as the scheme "localhost", so a scheme counts only when
    // "//" follows it, or for the one address without: about:blank and its kind.
    static const QRegularExpression kWithScheme(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://|about:)"),
        QRegularExpression::CaseInsensitiveOption);
    if (kWithScheme.match(address).hasMatch())
        return address;
    return QStringLiteral("http://") + address;
}

std::vector<std::pair<QByteArray, QByteArray>> HeaderLines(const QString& headers) {
    std::vector<std::pair<QByteArray, QByteArray>> lines;
    for (const QString& line : headers.split(QRegularExpression(QStringLiteral("\r?\n")))) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QByteArray name = line.first(colon).trimmed().toLatin1();
        const QByteArray value = line.sliced(colon + 1).trimmed().toUtf8();
        // A lone CR would end the field on the wire and start another of the caller's making.
        if (IsHeaderName(name) && !IsFramingField(name) && !value.contains('\r'))
            lines.emplace_back(name, value);
    }
    return lines;
}

} // namespace orvanta
