#pragma once

#include "raw_listener.h"

#include <mutex>
#include <string>
#include <vector>

namespace orvanta {

// An upload service on a raw socket that refuses every post before reading its body, as a
// service behind a balancer does when an upload is over its limit: GET gives the upload form;
// a post that asks to continue gets its 413 at once, and any other post gets the 413's head
// and part of its page once some of the body is in, then a reset of the connection, a moment
// later (as HAProxy resets a connection whose body it will not read).
// Use it for a refusal that comes while the body is being sent; for other odd upload services,
// StandInService.
class EarlyRefusalOrigin {
public:
    EarlyRefusalOrigin();

    std::string host() const { return "127.0.0.1:" + std::to_string(listener_.port()); }
    std::string url(const std::string& path) const { return "http://" + host() + path; }
    // The heads of the posts received, in order.
    std::vector<std::string> postHeads() const;

private:
    void answer(int connection);

    mutable std::mutex mutex_;
    std::vector<std::string> postHeads_;
    RawListener listener_; // last: it hands over connections as soon as it is made
};

} // namespace orvanta
