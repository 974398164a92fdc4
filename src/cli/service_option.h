#pragma once

#include <QString>
#include <optional>
#include <string>

namespace orvanta {

// The service an upload goes to, as --service or ORVANTA_SERVICE name it: "http://HOST[:PORT]"
// (a path "/" allowed) or "HOST[:PORT]". The upload road addresses the service over http, by
// host and port. Gives "HOST[:PORT]", or nothing for a text that is no such address.
std::optional<std::string> ServiceHostOf(const QString& address);

} // namespace orvanta
