#pragma once

#include "answer.h"
#include "service.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::service {

// A way of answering badly on purpose. Knobs combine; the default behaves.
struct Misbehaviour {
    std::chrono::milliseconds delay{0}; // wait this long before answering
    int status = 0;                     // answer this status with a small page instead (0: behave)
    std::optional<uint64_t> cutAfterBytes; // send this many body bytes, then close the connection
    std::optional<std::string>
        contentLength;              // send this Content-Length header text instead of the true one
    bool omitContentLength = false; // send the body without a Content-Length (close-delimited)
    size_t dripBytes = 0;           // send the body in pieces of this many bytes ...
    std::chrono::milliseconds dripInterval{0}; // ... with this pause between pieces
    bool stall = false; // send the headers (and cutAfterBytes bytes if set), then send nothing more
                        // until stopped
};

// The service in-process on 127.0.0.1 and an ephemeral port, for tests and benchmarks.
class TestServer {
public:
    TestServer(); // fresh temporary data folder, started
    explicit TestServer(
        const std::filesystem::path& dataDir); // same, on a given folder (restart tests)
    // Other options (upload limit, expiry) as given; the host, the port and, when empty, the data
    // folder are the test server's own.
    explicit TestServer(ServiceOptions options);
    ~TestServer(); // stops, removes its temporary folder (not a given one)
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const;
    std::string host() const; // "127.0.0.1:PORT", what the client's ServiceHost gets
    std::filesystem::path dataDir() const;

    void misbehave(Route route, Misbehaviour m); // applies to every later request of that route
    void behave();                               // clears all misbehaviour

    // Stores a file directly (no HTTP) and returns its download path "/ID/download/NAME", NAME
    // percent-encoded as in the answer. For download tests and benchmarks of big files.
    std::string storeFile(const std::string& name, const std::filesystem::path& contents);
    std::string storeBytes(const std::string& name, const std::string& bytes);
    size_t storedCount() const; // rows in the index

private:
    class Shaper;

    std::unique_ptr<Shaper> shaper_;
    std::filesystem::path dataDir_;
    bool ownsDataDir_ = false;
    std::unique_ptr<Service> service_;
};

} // namespace orvanta::service
