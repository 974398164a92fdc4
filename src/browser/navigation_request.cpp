#include "navigation_request.h"

#include <QRegularExpression>

namespace orvanta {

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

bool IsSameHeaderName(QByteArrayView a, QByteArrayView b) {
    return qstrnicmp(a.data(), a.size(), b.data(), b.size()) == 0;
}

QString AddressWithScheme(const QString& address) {
    // "localhost:8642/x" must not read as the scheme "localhost", so a scheme counts only when
    // "//" follows it, or for the one address without: about:blank and its kind.
    static const QRegularExpression withScheme(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://|about:)"),
        QRegularExpression::CaseInsensitiveOption);
    if (withScheme.match(address).hasMatch())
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
        if (IsHeaderName(name))
            lines.emplace_back(name, line.sliced(colon + 1).trimmed().toUtf8());
    }
    return lines;
}

} // namespace orvanta
