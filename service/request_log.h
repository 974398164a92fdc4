#pragma once

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace orvanta::service {

// One line on stderr, whole even when several workers log at once: UTC time, peer, method,
// target, status. Bodies are never logged, so neither are delete keys; bytes outside printable
// ASCII in the target are written as \xNN.
void LogRequest(const httplib::Request& request, const httplib::Response& response);

} // namespace orvanta::service
