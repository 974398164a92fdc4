#pragma once

#include <QString>
#include <string>
#include <thread>

// Takes one HTTP request on an ephemeral loopback port and keeps its bytes exactly as they came
// (a full HTTP server would parse a multipart body instead), then answers a small page.
class RawCaptureServer {
public:
    RawCaptureServer();
    ~RawCaptureServer();
    RawCaptureServer(const RawCaptureServer&) = delete;
    RawCaptureServer& operator=(const RawCaptureServer&) = delete;

    QString url(const std::string& path) const;
    // Waits until the request has been answered.
    void finish();
    // The request head (up to the blank line) and body, once finished.
    const std::string& head() const { return head_; }
    const std::string& body() const { return body_; }

private:
    void serveOne();

    int listener_ = -1;
    int port_ = 0;
    std::string head_;
    std::string body_;
    std::thread thread_;
};
