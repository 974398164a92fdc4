/*
 * Keeps a test server behind a loopback gate, so that the server can be stopped and started again
 * while callers keep one address. A null server_ means the service is down; gate_ and the data
 * folder last until destruction.
 */
#include "soak_service.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

using orvanta::service::Misbehaviour;
using orvanta::service::Route;
using orvanta::service::TestServer;

namespace {

std::filesystem::path FreshFolder(const char* prefix) {
    std::string pattern = std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX");
    // mkdtemp overwrites the six X's in pattern itself, which then names the folder it created.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("Cannot create a folder in " +
                                 std::filesystem::temp_directory_path().string());
    return pattern;
}

} // namespace

SoakService::SoakService() : dataDir_(FreshFolder("orvanta-soak-service-")) {
    try {
        server_ = std::make_unique<TestServer>(dataDir_);
        gate_ = std::make_unique<LoopbackGate>(server_->port());
    } catch (...) {
        // No destructor runs after a throwing constructor, so the folder is removed here, once the
        // server is gone.
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dataDir_, ignored);
        throw;
    }
}

SoakService::~SoakService() {
    gate_.reset();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dataDir_, ignored);
}

std::string SoakService::host() const {
    return "127.0.0.1:" + std::to_string(gate_->port());
}

void SoakService::misbehave(Route route, const Misbehaviour& m) {
    if (server_)
        server_->misbehave(route, m);
}

void SoakService::behave() {
    if (server_)
        server_->behave();
}

void SoakService::goDown() {
    gate_->close();
    server_.reset();
}

void SoakService::comeUp() {
    if (server_)
        return;
    server_ = std::make_unique<TestServer>(dataDir_);
    // A new server may listen on another port, so the gate learns it before it opens.
    gate_->setBackend(server_->port());
    gate_->open();
}
