#pragma once

#include "owned_process.h"

#include <QString>
#include <QTemporaryDir>

namespace orvanta {

// A real HAProxy in HTTP mode on a free loopback port, in front of one server on a loopback
// port, set up as the README sets it up; stopped by its process id when the object goes.
class HaproxyProcess {
public:
    explicit HaproxyProcess(int serverPort);
    HaproxyProcess(const HaproxyProcess&) = delete;
    HaproxyProcess& operator=(const HaproxyProcess&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    bool startOnPort(int serverPort);

    QTemporaryDir folder_;
    OwnedProcess process_;
    int port_ = 0;
    QString output_;
};

} // namespace orvanta
