#pragma once

#include <QString>
#include <atomic>
#include <string>
#include <thread>

// Takes one HTTP request on an ephemeral loopback port and keeps its bytes exactly as they came
// (a full HTTP server would parse a multipart body instead), then sends the answer it was given
// byte for byte and hangs up.
class RawCaptureServer {
public:
    // WholeRequest answers once the request is in. HeadOnly answers after the head, as a server
    // refusing an upload does, and reads no more until release().
    enum class Reading { WholeRequest, HeadOnly };

    static constexpr char kPostedAnswer[] =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n"
        "Connection: close\r\n\r\n<p>posted</p>";

    explicit RawCaptureServer(std::string answer = kPostedAnswer,
                              Reading reading = Reading::WholeRequest);
    ~RawCaptureServer();
    RawCaptureServer(const RawCaptureServer&) = delete;
    RawCaptureServer& operator=(const RawCaptureServer&) = delete;

    QString url(const std::string& path) const;
    int port() const { return port_; }
    void release() { released_ = true; }
    // Waits until the request has been answered.
    void finish();
    // The request head (up to the blank line) and body, once finished.
    const std::string& head() const { return head_; }
    const std::string& body() const { return body_; }

private:
    void serveOne();

    const std::string answer_;
    const Reading reading_;
    std::atomic<bool> released_{false};
    int listener_ = -1;
    int port_ = 0;
    std::string head_;
    std::string body_;
    std::thread thread_;
};
