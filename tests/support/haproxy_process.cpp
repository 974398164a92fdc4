/*
 * Writes a configuration, starts HAProxy with it and returns from the constructor only once the
 * port accepts connections. A failed start leaves the program's output in output_, and the
 * constructor reads it to decide: a port that was already taken earns another attempt, up to five
 * in all, and anything else is thrown with that output.
 */
#include "haproxy_process.h"

#include "loopback_ports.h"

#include <QFile>
#include <QThread>
#include <stdexcept>

namespace orvanta {

namespace {

constexpr auto kProgram = "/usr/sbin/haproxy";

} // namespace

HaproxyProcess::HaproxyProcess(int serverPort) {
    // The port is free when picked but may be taken before HAProxy binds it: then another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        if (startOnPort(serverPort))
            return;
        if (!output_.contains(QLatin1String("Address already in use")))
            break;
    }
    throw std::runtime_error("haproxy did not start; it said:\n" + output_.toStdString());
}

bool HaproxyProcess::startOnPort(int serverPort) {
    const QString config = folder_.filePath("haproxy.cfg");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write HAProxy's configuration");
    // The first number is the port clients connect to, the second that of the server behind it.
    file.write(QStringLiteral("defaults\n"
                              "  mode http\n"
                              "  timeout connect 5s\n"
                              "  timeout client 60s\n"
                              "  timeout server 60s\n"
                              "frontend web\n"
                              "  bind 127.0.0.1:%1\n"
                              "  default_backend nodes\n"
                              "backend nodes\n"
                              "  server node-1 127.0.0.1:%2\n")
                   .arg(port_)
                   .arg(serverPort)
                   .toUtf8());
    file.close();
    // Errors arrive on the standard error stream; merged, they are part of what readAll returns,
    // where the constructor looks for the taken port.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // With -db HAProxy stays in the foreground, so the process held here is the proxy itself, and
    // its state and id can be relied on below.
    process_.start(kProgram, {"-db", "-f", config});
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("/usr/sbin/haproxy does not start (is haproxy installed?)");
    // Up to 500 looks with 10 ms between them, so about five seconds for the port to open.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (AcceptsConnections(port_))
            return true;
        if (process_.state() != QProcess::Running) {
            output_ = QString::fromUtf8(process_.readAll());
            return false;
        }
        QThread::msleep(10);
    }
    process_.stop();
    output_ = QString::fromUtf8(process_.readAll());
    return false;
}

} // namespace orvanta
