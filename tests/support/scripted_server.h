#pragma once

#include "raw_listener.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orvanta {

// One step of a scripted answer: wait, then send these bytes.
struct ScriptStep {
    std::string bytes;
    std::chrono::milliseconds pauseBefore{0};
};

// A server on a raw socket that answers every connection with a script, byte for byte, however
// malformed: for what a real HTTP server library would never send. Each connection's request
// (its head, and as much body as its Content-Length says) is read first and kept.
// Use it for malformed or ill-timed answers; for well-formed ones, HttpTestServer.
class ScriptedServer {
public:
    // After the script: close the connection, or hold it open (silent) until the server goes.
    enum class Ending { Close, Hold };

    // The script made for each request (its head and body as received).
    using Responder = std::function<std::vector<ScriptStep>(const std::string& request)>;

    explicit ScriptedServer(Responder responder);
    explicit ScriptedServer(std::vector<ScriptStep> script, Ending ending = Ending::Close);
    // One step: the whole answer at once.
    explicit ScriptedServer(std::string answer)
        : ScriptedServer(std::vector<ScriptStep>{{std::move(answer), {}}}) {}
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return listener_.port(); }
    std::string url(const std::string& path) const;
    std::vector<std::string> requests() const;

    // A script that sends the head, then the body one byte at a time, `interval` apart.
    static std::vector<ScriptStep> Drip(const std::string& head, const std::string& body,
                                        std::chrono::milliseconds interval);

private:
    struct Made {};
    ScriptedServer(Responder responder, Ending ending, Made);
    void answer(int connection);
    bool pause(std::chrono::milliseconds period) const;

    const Responder responder_;
    const Ending ending_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    RawListener listener_; // last: it hands over connections as soon as it is made
};

} // namespace orvanta
