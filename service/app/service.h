#pragma once

#include "delivery.h"
#include "file_store.h"
#include "request_handler.h"
#include "service_options.h"

#include <memory>

namespace orvanta::service {

// Stands between the server and the routes, seeing every request and every answer: how the test
// server misbehaves on purpose. The service itself has none.
class RoutesFront : public RequestHandler, public Delivery {
public:
    // The routes it stands in front of; given before the server starts.
    virtual void standBefore(RequestHandler& routes) = 0;
};

// The reference file-hosting service: the upload page, the upload, the download, and the data
// folder behind them.
class Service {
public:
    // Locks and opens the data folder (removing what an interrupted run left there and the files
    // that expired meanwhile) and starts serving. Raises std::runtime_error when it cannot.
    explicit Service(ServiceOptions options, RoutesFront* front = nullptr);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    int port() const;
    // Stops taking connections, breaks off transfers still running and waits for the workers.
    void stop();
    FileStore& store();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace orvanta::service
