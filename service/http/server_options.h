#pragma once

#include "address_range.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::service {

// What the server answers https with: its certificate chain and its private key, both PEM.
struct TlsKeyPair {
    std::string certificate;
    std::string key;
};

// The server: where it listens, worker threads (0: two per core, at most 64), open connections,
// connections from one address, memory for one connection's header block and buffers, idle time
// before a connection is closed, and time for a request's header block to arrive.
struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8642;    // 0 takes a free port; the server tells which
    bool quiet = false; // no request log
    unsigned threads = 0;
    unsigned maxConnections = 4096;
    unsigned maxPerAddress = 256;
    // A header block as large as nginx takes by default; libmicrohttpd clears all of it for each
    // request, so more costs every small request its time.
    std::size_t connectionMemory = 32 * 1024;
    std::chrono::seconds idleTimeout{60};
    std::chrono::milliseconds headerDeadline{std::chrono::seconds(30)};
    bool bbr = true; // BBR congestion control on the served connections, where the kernel allows
    std::optional<TlsKeyPair> tls; // https only
    // Balancers whose PROXY protocol v2 header names the client, and whose X-Forwarded-Proto and
    // X-Forwarded-Host name the scheme and host the client used. Nobody else's are believed.
    std::vector<AddressRange> trustedProxies;
};

} // namespace orvanta::service
