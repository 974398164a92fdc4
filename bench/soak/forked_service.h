#pragma once

#include "service_commands.h"
#include "unique_fd.h"

#include <filesystem>
#include <string>
#include <sys/types.h>

// The reference service, behind its gate, in a child process of its own: the soak's memory
// figures are then the window's alone, and the service's are read apart. Each call sends one
// command and waits until the service has carried it out.
class ForkedService {
public:
    // Forks. Call it before any thread or the application object exists. Raises
    // std::runtime_error when the service cannot start.
    ForkedService();
    // Stops the service, which removes its data folder, and waits for the process.
    ~ForkedService();
    ForkedService(const ForkedService&) = delete;
    ForkedService& operator=(const ForkedService&) = delete;

    // "127.0.0.1:PORT", the gate's address: what the window's ServiceHost gets.
    std::string host() const { return host_; }
    std::string dataDir() const { return dataDir_; }
    pid_t pid() const { return child_; }

    void misbehave(orvanta::service::Route route, const orvanta::service::Misbehaviour& m);
    void behave();
    // The port refuses connections, those in flight are reset, and the service stops, which
    // also ends the answers it was told to stall.
    void goDown();
    // The service starts again on the same data folder, behaving, and the gate opens.
    void comeUp();
    bool isDown() const { return down_; }

private:
    void call(const ServiceCommand& command);

    UniqueFd channel_;
    pid_t child_ = -1;
    std::string host_;
    std::string dataDir_;
    bool down_ = false;
};
