#pragma once

#include <string_view>

namespace orvanta::service {

// One line on stderr, whole even when several workers log at once: UTC time, peer, method,
// target, status. Bodies are never logged, so neither are delete keys; bytes outside printable
// ASCII in the target are written as \xNN.
void LogRequest(std::string_view peer, std::string_view method, std::string_view target,
                int status);

} // namespace orvanta::service
