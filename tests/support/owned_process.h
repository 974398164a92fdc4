#pragma once

#include <QProcess>

namespace orvanta {

// A child process that goes when its owner goes: stopped by its own process id (SIGTERM, then
// SIGKILL after five seconds), never by name, as other runs on the machine start the same
// programs. For the real peers a test starts (the proxy, HAProxy).
class OwnedProcess : public QProcess {
public:
    OwnedProcess() = default;
    ~OwnedProcess() override;
    OwnedProcess(const OwnedProcess&) = delete;
    OwnedProcess& operator=(const OwnedProcess&) = delete;

    void stop();
};

} // namespace orvanta
