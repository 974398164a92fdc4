#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An upload service on a raw socket that refuses every post before reading its body, as a
// service behind a balancer does when an upload is over its limit: GET gives the upload form;
// a post that asks to continue gets its 413 at once, and any other post gets the 413's head
// and part of its page once some of the body is in, then a reset of the connection, a moment
// later (as HAProxy resets a connection whose body it will not read).
class EarlyRefusalOrigin {
public:
    EarlyRefusalOrigin();
    ~EarlyRefusalOrigin();
    EarlyRefusalOrigin(const EarlyRefusalOrigin&) = delete;
    EarlyRefusalOrigin& operator=(const EarlyRefusalOrigin&) = delete;

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return "http://" + host() + path; }
    // The heads of the posts received, in order.
    std::vector<std::string> postHeads() const;

private:
    void serve();
    void answer(int connection);

    std::atomic<bool> stopping_{false};
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> postHeads_;
    std::thread thread_;
};
