#pragma once

#include <httplib.h>

#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

// An HTTP server on an ephemeral loopback port, in this process, for the length of a test.
// Handlers that wait do so until stopping() turns true, so the server always shuts down.
class TestServer {
public:
    explicit TestServer(const std::function<void(httplib::Server&, TestServer&)>& routes);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    QString url(const std::string& path) const;
    int port() const { return port_; }
    bool stopping() const { return stopping_; }

private:
    httplib::Server server_;
    std::atomic<bool> stopping_{false};
    int port_ = -1;
    std::thread thread_;
};

// Pumps events until `done` holds; false if it did not within a generous bound (a hung test
// fails instead of hanging).
bool PumpUntil(const std::function<bool()>& done);

// Pumps events for a while, so that anything still queued or on the wire arrives.
void PumpBriefly();
