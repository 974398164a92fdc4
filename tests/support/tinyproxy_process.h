#pragma once

#include "owned_process.h"

#include <QString>
#include <QTemporaryDir>

namespace orvanta {

// A real forwarding proxy (tinyproxy) on a free loopback port, with its configuration and log in
// a folder of its own; stopped by its process id when the object goes.
class TinyproxyProcess {
public:
    TinyproxyProcess();
    TinyproxyProcess(const TinyproxyProcess&) = delete;
    TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

    int port() const { return port_; }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    // What the proxy has logged so far: the requests it forwarded and the tunnels it opened.
    QString log() const;

private:
    bool startOnPort();

    QTemporaryDir folder_;
    OwnedProcess process_;
    int port_ = 0;
};

// Sets an environment variable for as long as it lives, then puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray previous_;
};

} // namespace orvanta
