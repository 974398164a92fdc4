#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::service {

// A request as the routes see it, whichever server read it off the connection.
struct HttpRequest {
    std::string method;
    std::string target; // as sent: path and query, still percent-encoded
    std::string path;   // percent-decoded; may hold any byte, "/" and NUL included
    std::vector<std::pair<std::string, std::string>> query;   // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers; // names as sent
    std::string peer;            // the client's address, as a trusted balancer names it
    std::string scheme = "http"; // as the client used it: "https" behind a TLS balancer
    std::string host;            // the Host the client named (X-Forwarded-Host behind a balancer)

    // The first value of a header, its name matched in any letter case.
    std::optional<std::string_view> header(std::string_view name) const;
    // Every value of a query parameter, in order.
    std::vector<std::string_view> queryValues(std::string_view name) const;
};

// The scheme and host that links to this service in answers start with ("https://files.example"):
// the host the sender named (or its trusted balancer forwarded) when it is a plain host name or
// address with an optional port, `ownHost` otherwise.
std::string LinkOrigin(const HttpRequest& request, const std::string& ownHost);

// Splits a request target into its decoded path and query parameters. False when the target is
// not origin-form ("/..."), or holds a "%" that is not followed by two hex digits.
bool ParseTarget(std::string_view target, HttpRequest& request);

} // namespace orvanta::service
