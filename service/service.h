#pragma once

#include "file_store.h"
#include "service_options.h"

#include <memory>

namespace orvanta::service {

// The reference file-hosting service: the upload page, the upload, the download, and the data
// folder behind them.
class Service {
public:
    // Locks and opens the data folder (removing what an interrupted run left there and the files
    // that expired meanwhile) and starts serving. Raises std::runtime_error when it cannot.
    explicit Service(ServiceOptions options);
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
