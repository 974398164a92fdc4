#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace orvanta {

// The address as the engine loads it: one without a scheme ("host:port/path") is an http address.
QString AddressWithScheme(const QString& address);

// The request headers named by CR LF separated "Name: value" lines. Lines without a valid
// header name, with a CR in the value, or naming a field that frames the message
// (Content-Length, Transfer-Encoding, Host, Connection and their kind) are left out.
std::vector<std::pair<QByteArray, QByteArray>> HeaderLines(const QString& headers);

} // namespace orvanta
