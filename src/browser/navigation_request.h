#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <utility>
#include <vector>

namespace orvanta {

// The address as the engine loads it: one without a scheme ("host:port/path") is an http address.
QString AddressWithScheme(const QString& address);

// The request headers named by CR LF separated "Name: value" lines. Lines without a name, or
// whose name is not a valid header name, are left out.
std::vector<std::pair<QByteArray, QByteArray>> HeaderLines(const QString& headers);

// Whether `name` is an HTTP field name: RFC 9110 token characters, at least one.
bool IsHeaderName(QByteArrayView name);
// Whether two field names are the same: they are compared without regard to case.
bool IsSameHeaderName(QByteArrayView a, QByteArrayView b);

} // namespace orvanta
