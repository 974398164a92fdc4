#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace orvanta {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as a test server received it.
struct ServedRequest {
    std::string method;
    std::string path; // without the query
    HeaderList headers;
    std::string body;
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
};

struct ServedAnswer {
    int status = 200;
    HeaderList headers;
    std::string body;
};

// The key and certificate (PEM) an https test server presents.
struct TlsIdentity {
    std::string key;
    std::string certificate;
};

// An HTTP (or, given an identity, https) server on an ephemeral loopback port, in this process,
// for the length of a test; on GNU libmicrohttpd. The handler runs on the server's threads.
// Use it for well-formed answers the test writes (statuses, headers, bodies, https); for bytes no
// HTTP library would send, ScriptedServer; for the real service, orvanta::service::TestServer.
class HttpTestServer {
public:
    using Handler = std::function<ServedAnswer(const ServedRequest&)>;

    explicit HttpTestServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path (https with an identity).
    std::string url(const std::string& path) const;
    // Every request so far, in the order they were answered.
    std::vector<ServedRequest> requests() const;

private:
    friend struct HttpTestServerCallbacks;
    ServedAnswer answer(const ServedRequest& request);

    Handler handler_;
    std::optional<TlsIdentity> tls_;
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<ServedRequest> requests_;
};

} // namespace orvanta
