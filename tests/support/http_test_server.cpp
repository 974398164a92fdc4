/*
 * Runs a libmicrohttpd daemon whose callbacks collect a request piece by piece, pass it to the
 * test's handler and queue what the handler returns. Each request lives on the heap behind the
 * library's per-request state pointer, from the first callback until the completion callback
 * deletes it. The list of requests is shared between the daemon's threads and the test's, so it is
 * touched only under the mutex.
 */
#include "http_test_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <stdexcept>
#include <strings.h>

namespace orvanta {

std::optional<std::string> ServedRequest::header(const std::string& name) const {
    for (const auto& [field, value] : headers)
        if (strcasecmp(field.c_str(), name.c_str()) == 0)
            return value;
    return std::nullopt;
}

namespace {

MHD_Result AddHeader(void* list, MHD_ValueKind, const char* name, const char* value) {
    // The library gives a null value for a header that has none, and a std::string cannot be made
    // from null.
    static_cast<HeaderList*>(list)->emplace_back(name, value ? value : "");
    return MHD_YES;
}

} // namespace

struct HttpTestServerCallbacks {
    static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url,
                                const char* method, const char*, const char* data, size_t* size,
                                void** state) {
        // The library calls this several times for one request: first with a null state, then once
        // for each piece of the body, and last with a size of 0, when the answer is due. Setting
        // the size to 0 tells it that the piece was consumed.
        auto* request = static_cast<ServedRequest*>(*state);
        if (!request) {
            *state = new ServedRequest{method, url, {}, {}};
            return MHD_YES;
        }
        if (*size > 0) {
            request->body.append(data, *size);
            *size = 0;
            return MHD_YES;
        }
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &AddHeader, &request->headers);
        const ServedAnswer answer = static_cast<HttpTestServer*>(self)->answer(*request);
        // The answer is a local that ends with this call, while the body may be sent later, so the
        // library must take its own copy.
        MHD_Response* response = MHD_create_response_from_buffer(
            answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
        for (const auto& [name, value] : answer.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(connection, unsigned(answer.status), response);
        // Gives up only this function's reference; a queued response is kept by the library until
        // it is sent.
        MHD_destroy_response(response);
        return queued;
    }

    static void onDone(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        delete static_cast<ServedRequest*>(*state);
        *state = nullptr;
    }
};

HttpTestServer::HttpTestServer(Handler handler, std::optional<TlsIdentity> tls)
    : handler_(std::move(handler)), tls_(std::move(tls)) {
    // The port stays 0, so the system picks a free one, which is read back from the daemon below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each connection has its own thread, so a slow handler holds up only its own client, but
    // handlers can run at the same time and must guard what they share.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION;
    if (tls_)
        flags |= MHD_USE_TLS;
    const auto access = &HttpTestServerCallbacks::onRequest;
    const auto done = &HttpTestServerCallbacks::onDone;
    if (tls_)
        daemon_ = MHD_start_daemon(
            flags, 0, nullptr, nullptr, access, this, MHD_OPTION_SOCK_ADDR, &address,
            MHD_OPTION_NOTIFY_COMPLETED, done, this, MHD_OPTION_HTTPS_MEM_KEY, tls_->key.c_str(),
            MHD_OPTION_HTTPS_MEM_CERT, tls_->certificate.c_str(), MHD_OPTION_END);
    else
        daemon_ =
            MHD_start_daemon(flags, 0, nullptr, nullptr, access, this, MHD_OPTION_SOCK_ADDR,
                             &address, MHD_OPTION_NOTIFY_COMPLETED, done, this, MHD_OPTION_END);
    if (!daemon_)
        throw std::runtime_error("the test server cannot start");
    port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
}

HttpTestServer::~HttpTestServer() {
    // Stops the threads while the handler, the mutex and the list they use still exist; members
    // are destroyed only after this body.
    MHD_stop_daemon(daemon_);
}

std::string HttpTestServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ServedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

ServedAnswer HttpTestServer::answer(const ServedRequest& request) {
    // The handler runs without the lock, so it may block or call requests() itself. The request is
    // listed before its answer is queued, so a client that has the answer will find it there.
    ServedAnswer answer = handler_(request);
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return answer;
}

} // namespace orvanta
