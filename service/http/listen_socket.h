#pragma once

#include <string>

namespace orvanta::service {

// A bound, listening, non-blocking TCP socket on HOST:PORT (port 0 takes a free one). Raises
// std::runtime_error naming the address when it cannot listen. The server it is handed to closes
// it.
struct ListenSocket {
    int fd = -1;
    int port = 0;
};
ListenSocket Listen(const std::string& host, int port);

} // namespace orvanta::service
