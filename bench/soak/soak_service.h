#pragma once

#include "loopback_gate.h"
#include "test_server.h"

#include <filesystem>
#include <memory>
#include <string>

// The reference service as the soak's window sees it: behind a gate on a fixed port, on a data
// folder that outlives restarts, so that it can be down for a while and come back with its files.
class SoakService {
public:
    SoakService();
    ~SoakService();
    SoakService(const SoakService&) = delete;
    SoakService& operator=(const SoakService&) = delete;

    // "127.0.0.1:PORT", the gate's address: what the window's ServiceHost gets.
    std::string host() const;
    std::filesystem::path dataDir() const { return dataDir_; }

    void misbehave(orvanta::service::Route route, const orvanta::service::Misbehaviour& m);
    void behave();

    // The port refuses connections, those in flight are reset, and the service stops, which
    // also ends the answers it was told to stall.
    void goDown();
    // The service starts again on the same data folder, behaving, and the gate opens.
    void comeUp();
    bool isDown() const { return !server_; }

private:
    std::filesystem::path dataDir_;
    std::unique_ptr<orvanta::service::TestServer> server_;
    std::unique_ptr<LoopbackGate> gate_;
};
