#pragma once

#include "delivery.h"
#include "request_handler.h"
#include "server_options.h"

#include <memory>

namespace orvanta::service {

// A handler served over HTTP/1.1 by GNU libmicrohttpd: epoll with a pool of worker threads, so a
// slow client holds no worker; per-connection memory, connection and per-address limits, an idle
// time-out and a deadline for each header block; files sent from their descriptors.
class HttpServer {
public:
    // Listens and serves at once. Raises std::runtime_error when it cannot.
    HttpServer(const ServerOptions& options, RequestHandler& handler,
               Delivery& delivery = PlainDelivery());
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const;
    // Closes every connection, transfers still running included, and waits for the workers.
    void stop();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace orvanta::service
