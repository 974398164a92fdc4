#include "service.h"

#include "http_server.h"
#include "routes.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace orvanta::service {

struct Service::Parts {
    explicit Parts(ServiceOptions serviceOptions)
        : options(std::move(serviceOptions)), store(options.dataDir), routes(store, options) {}

    void sweepUntilStopped();

    ServiceOptions options;
    FileStore store;
    Routes routes;
    std::unique_ptr<HttpServer> server;
    std::thread sweeper;
    std::mutex sweepMutex;
    std::condition_variable sweepWake;
    bool stopping = false;
};

void Service::Parts::sweepUntilStopped() {
    std::unique_lock lock(sweepMutex);
    while (!sweepWake.wait_for(lock, options.sweepPeriod, [this] { return stopping; })) {
        try {
            store.removeExpired(options.expiryAge);
        } catch (const std::exception& fault) {
            std::fprintf(stderr, "Expiry sweep failed: %s\n", fault.what());
        }
    }
}

Service::Service(ServiceOptions options) : parts_(std::make_unique<Parts>(std::move(options))) {
    parts_->store.removeExpired(parts_->options.expiryAge);
    parts_->server = std::make_unique<HttpServer>(parts_->options, parts_->routes);
    parts_->sweeper = std::thread([this] { parts_->sweepUntilStopped(); });
}

Service::~Service() {
    stop();
}

int Service::port() const {
    return parts_->server->port();
}

void Service::stop() {
    {
        std::lock_guard lock(parts_->sweepMutex);
        parts_->stopping = true;
    }
    parts_->sweepWake.notify_all();
    parts_->server->stop();
    if (parts_->sweeper.joinable())
        parts_->sweeper.join();
}

FileStore& Service::store() {
    return parts_->store;
}

} // namespace orvanta::service
