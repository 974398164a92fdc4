#include "tinyproxy_process.h"

#include "loopback_ports.h"

#include <QFile>
#include <QThread>
#include <stdexcept>

namespace orvanta {

TinyproxyProcess::TinyproxyProcess() {
    // The port is free when picked but may be taken before the proxy binds it: then another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        if (startOnPort())
            return;
        if (!log().contains(QLatin1String("Address already in use")))
            break;
    }
    throw std::runtime_error("tinyproxy did not start; its log:\n" + log().toStdString());
}

bool TinyproxyProcess::startOnPort() {
    const QString config = folder_.filePath("tinyproxy.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the proxy's configuration");
    // No ConnectPort line: tunnels to any port, as the test servers have ephemeral ones.
    file.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 32\n"
                              "LogLevel Info\nLogFile \"%2\"\n")
                   .arg(port_)
                   .arg(folder_.filePath("tinyproxy.log"))
                   .toUtf8());
    file.close();
    QFile::remove(folder_.filePath("tinyproxy.log"));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("/usr/bin/tinyproxy", {"-d", "-c", config});
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("/usr/bin/tinyproxy does not start (is tinyproxy installed?)");
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (AcceptsConnections(port_))
            return true;
        if (process_.state() != QProcess::Running)
            return false;
        QThread::msleep(10);
    }
    process_.stop();
    return false;
}

QString TinyproxyProcess::log() const {
    QFile file(folder_.filePath("tinyproxy.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

ScopedEnvironment::ScopedEnvironment(const char* name, const QByteArray& value)
    : name_(name), had_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name)) {
    qputenv(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (had_)
        qputenv(name_, previous_);
    else
        qunsetenv(name_);
}

} // namespace orvanta
