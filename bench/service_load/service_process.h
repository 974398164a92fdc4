#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace orvanta::load {

// A free TCP port on 127.0.0.1 at the time of asking.
int FreeLoopbackPort();

// The reference service's executable run as a child on 127.0.0.1, its output appended to a log.
// The child dies with this process, however that ends.
class ServiceProcess {
public:
    ServiceProcess(std::filesystem::path executable, std::filesystem::path dataDir, int port,
                   std::filesystem::path log);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Returns once the upload page answers. Raises std::runtime_error naming the log when the
    // service exits first or does not answer in time.
    void start();
    // SIGKILL: no chance to finish anything.
    void kill();
    // SIGTERM, then waits up to `grace`. False when it had to be killed or did not exit cleanly.
    bool stop(std::chrono::seconds grace);

    int port() const { return port_; }

private:
    // True once the child has ended; `status` gets its wait status.
    bool reaped(bool wait, int& status);

    std::filesystem::path executable_;
    std::filesystem::path dataDir_;
    int port_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

} // namespace orvanta::load
