#include "http_server.h"

#include "ascii_case.h"
#include "filled_text.h"
#include "header_deadline.h"
#include "http_error.h"
#include "http_texts.h"
#include "listen_socket.h"
#include "proxy_acceptor.h"
#include "request_log.h"
#include "request_pause.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvanta::service {

namespace {

// A worker's writes into the page cache may still wait on the disk, so there are twice as many as
// cores: the cores stay busy while uploads wait, and small downloads get every core.
constexpr unsigned kThreadsPerCore = 2;
constexpr unsigned kMostThreads = 64;
constexpr rlim_t kReservedDescriptors = 64; // the index, stored files being sent, logs

// One request, from its request line to its completion.
struct RequestState {
    std::string target;
    std::string method;
    std::string peer;
    std::unique_ptr<Exchange> exchange;
    std::optional<Answer> early; // ready before the (empty) body: queued on the final call
    bool hasBody = false;
    bool opened = false; // beforeBody() was asked
    bool bodyEnded = false;
    int status = 0;
    std::shared_ptr<RequestPause> pause; // while the exchange waits on a peer
};

std::string PeerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return "-";
    char text[INET6_ADDRSTRLEN] = "-";
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    return text;
}

int DescriptorOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

// Whether the far end of the socket itself (not the client a PROXY header named) is a trusted
// balancer.
bool FromTrustedProxy(MHD_Connection* connection, const std::vector<AddressRange>& trusted) {
    if (trusted.empty())
        return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(DescriptorOf(connection), reinterpret_cast<sockaddr*>(&peer), &length) ==
               0 &&
           IsTrusted(trusted, reinterpret_cast<const sockaddr*>(&peer));
}

// The first element of a forwarded list ("https, http" after two balancers): the one nearest
// the client.
std::string_view FirstForwarded(std::string_view value) {
    value = value.substr(0, value.find(','));
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

// The scheme and host the client used: from a trusted balancer's forwarded headers, else the
// connection's own.
void TakeOrigin(HttpRequest& request, bool ownTls, bool viaTrustedProxy) {
    request.host = std::string(request.header("Host").value_or(""));
    request.scheme = ownTls ? "https" : "http";
    if (!viaTrustedProxy)
        return;
    if (const auto proto = request.header("X-Forwarded-Proto")) {
        const std::string_view scheme = FirstForwarded(*proto);
        if (SameIgnoringCase(scheme, "https"))
            request.scheme = "https";
    }
    if (const auto host = request.header("X-Forwarded-Host");
        host && !FirstForwarded(*host).empty())
        request.host = std::string(FirstForwarded(*host));
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize,
                         const char* value, size_t valueSize) {
    auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
    headers.emplace_back(std::string(key, keySize),
                         value ? std::string(value, valueSize) : std::string());
    return MHD_YES;
}

// Several lengths that differ, or a length beside chunks: the body's end is in doubt (and a proxy
// in front may read it otherwise), so the request is refused.
bool FramingInDoubt(const HttpRequest& request) {
    std::optional<std::string_view> length;
    bool chunked = false;
    for (const auto& [name, value] : request.headers) {
        if (SameIgnoringCase(name, "Transfer-Encoding"))
            chunked = true;
        if (!SameIgnoringCase(name, "Content-Length"))
            continue;
        if (length && *length != value)
            return true;
        length = value;
    }
    return length && chunked;
}

bool HasBody(const HttpRequest& request) {
    const auto length = request.header("Content-Length");
    return (length && *length != "0") || request.header("Transfer-Encoding");
}

unsigned ThreadCount(unsigned asked) {
    if (asked > 0)
        return asked;
    return std::clamp(kThreadsPerCore * std::thread::hardware_concurrency(), 2u, kMostThreads);
}

// No more connections than the process may open descriptors for.
unsigned ConnectionLimit(unsigned asked) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return asked;
    const rlim_t usable =
        limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 16;
    return unsigned(std::min<rlim_t>(asked, usable));
}

} // namespace

struct HttpServer::Parts {
    Parts(const ServerOptions& serverOptions, RequestHandler& requestHandler, Delivery& answers)
        : options(serverOptions), handler(requestHandler), delivery(answers),
          threads(ThreadCount(options.threads)),
          connectionLimit(std::max(ConnectionLimit(options.maxConnections), threads)),
          deadline(options.headerDeadline, connectionLimit, options.maxPerAddress) {}

    MHD_Result request(MHD_Connection* connection, RequestState& state, const char* method,
                       const char* data, size_t* size);
    MHD_Result begin(MHD_Connection* connection, RequestState& state, const char* method);
    MHD_Result open(MHD_Connection* connection, RequestState& state);
    MHD_Result queue(MHD_Connection* connection, RequestState& state, const Answer& answer);
    std::optional<MHD_Result> held(RequestState& state);

    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                                const char* method, const char* version, const char* data,
                                size_t* size, void** context);
    static void* OnRequestLine(void* cls, const char* uri, MHD_Connection* connection);
    static void OnCompleted(void* cls, MHD_Connection* connection, void** context,
                            MHD_RequestTerminationCode how);
    static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code);

    const ServerOptions options;
    RequestHandler& handler;
    Delivery& delivery;
    const unsigned threads;
    const unsigned connectionLimit;
    HeaderDeadline deadline;
    MHD_Daemon* daemon = nullptr;
    std::unique_ptr<ProxyAcceptor> acceptor;
    int port = 0;
    // The requests under way, so that those held can be let go when the server stops.
    std::mutex pausesMutex;
    std::unordered_set<std::shared_ptr<RequestPause>> pauses;
    bool stopping = false;
};

MHD_Result HttpServer::Parts::OnRequest(void* cls, MHD_Connection* connection, const char*,
                                        const char* method, const char*, const char* data,
                                        size_t* size, void** context) {
    auto* state = static_cast<RequestState*>(*context);
    if (!state)
        return MHD_NO;
    return static_cast<Parts*>(cls)->request(connection, *state, method, data, size);
}

// Called on the request line, before the header fields: the target is still as sent.
void* HttpServer::Parts::OnRequestLine(void* cls, const char* uri, MHD_Connection* connection) {
    auto& parts = *static_cast<Parts*>(cls);
    auto state = std::make_unique<RequestState>();
    state->target = uri ? uri : "";
    state->pause = std::make_shared<RequestPause>(connection);
    std::lock_guard lock(parts.pausesMutex);
    if (parts.stopping)
        state->pause->close();
    parts.pauses.insert(state->pause);
    return state.release();
}

void HttpServer::Parts::OnCompleted(void* cls, MHD_Connection* connection, void** context,
                                    MHD_RequestTerminationCode how) {
    std::unique_ptr<RequestState> state(static_cast<RequestState*>(*context));
    *context = nullptr;
    auto& parts = *static_cast<Parts*>(cls);
    if (state) {
        state->pause->end();
        std::lock_guard lock(parts.pausesMutex);
        parts.pauses.erase(state->pause);
    }
    if (state && !parts.options.quiet)
        LogRequest(state->peer, state->method.empty() ? "-" : state->method, state->target,
                   how == MHD_REQUEST_TERMINATED_COMPLETED_OK ? state->status : 0);
    if (how == MHD_REQUEST_TERMINATED_COMPLETED_OK)
        parts.deadline.awaitHeader(connection, DescriptorOf(connection));
}

void HttpServer::Parts::OnConnection(void* cls, MHD_Connection* connection, void**,
                                     MHD_ConnectionNotificationCode code) {
    auto& parts = *static_cast<Parts*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        parts.deadline.opened(connection, DescriptorOf(connection));
    else
        parts.deadline.closed(connection);
}

// libmicrohttpd calls the handler once the header block is in, once per piece of the body, and
// once after the body; an answer can be queued on the first and the last call only.
MHD_Result HttpServer::Parts::request(MHD_Connection* connection, RequestState& state,
                                      const char* method, const char* data, size_t* size) {
    try {
        if (!state.exchange)
            return begin(connection, state, method);
        // libmicrohttpd calls again with the header block once a request held on it resumes.
        if (!state.opened)
            return open(connection, state);
        if (*size == 0 && !std::exchange(state.bodyEnded, true))
            state.exchange->bodyEnded();
        // A piece left unread while held comes again once the request is resumed.
        if (const auto wait = held(state))
            return *wait;
        if (*size > 0) {
            const bool goOn = state.exchange->body(std::string_view(data, *size));
            *size = 0;
            return goOn ? MHD_YES : MHD_NO;
        }
        if (state.early)
            return queue(connection, state, *std::exchange(state.early, std::nullopt));
        return queue(connection, state, state.exchange->finish());
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "Request failed: %s\n", fault.what());
    }
    try {
        Answer failed = handler.refusal(500, texts::ServiceFault);
        if (!state.exchange)
            state.exchange = std::make_unique<FixedExchange>(failed);
        return queue(connection, state, failed);
    } catch (const std::exception&) {
        return MHD_NO;
    }
}

MHD_Result HttpServer::Parts::begin(MHD_Connection* connection, RequestState& state,
                                    const char* method) {
    deadline.headerArrived(connection);
    HttpRequest request;
    request.method = method;
    request.peer = PeerOf(connection);
    state.method = request.method;
    state.peer = request.peer;
    if (!ParseTarget(state.target, request)) {
        state.exchange = std::make_unique<FixedExchange>(handler.refusal(400, texts::BadTarget));
    } else {
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, CollectHeader, &request.headers);
        TakeOrigin(request, options.tls.has_value(),
                   FromTrustedProxy(connection, options.trustedProxies));
        if (FramingInDoubt(request))
            state.exchange =
                std::make_unique<FixedExchange>(handler.refusal(400, texts::FramingInDoubt));
        else
            state.exchange = handler.begin(request);
    }
    state.hasBody = HasBody(request);
    return open(connection, state);
}

// Whether an answer goes before the body, once the exchange waits for nothing: libmicrohttpd
// sends `100 Continue` only after this call.
MHD_Result HttpServer::Parts::open(MHD_Connection* connection, RequestState& state) {
    if (const auto wait = held(state))
        return *wait;
    state.opened = true;
    // libmicrohttpd closes the connection after an answer queued before the body, so one for a
    // request without a body waits for the final call, and the connection can be kept.
    if (auto answer = state.exchange->beforeBody()) {
        if (state.hasBody)
            return queue(connection, state, *answer);
        state.early = std::move(answer);
    }
    return MHD_YES;
}

MHD_Result HttpServer::Parts::queue(MHD_Connection* connection, RequestState& state,
                                    const Answer& answer) {
    state.status = answer.status;
    return delivery.deliver(connection, *state.exchange, answer, state.pause) ? MHD_YES : MHD_NO;
}

// While the exchange waits, the connection is suspended, and its worker serves others; nothing
// when it can go on now.
std::optional<MHD_Result> HttpServer::Parts::held(RequestState& state) {
    const Wake wake = [pause = state.pause] { pause->wake(); };
    while (state.exchange->waits(wake)) {
        switch (state.pause->suspend()) {
        case RequestPause::Outcome::Suspended:
            return MHD_YES;
        case RequestPause::Outcome::Closing:
            return MHD_NO;
        case RequestPause::Outcome::GoOn:
            break;
        }
    }
    return std::nullopt;
}

HttpServer::HttpServer(const ServerOptions& options, RequestHandler& handler, Delivery& delivery)
    : parts_(std::make_unique<Parts>(options, handler, delivery)) {
    const ListenSocket socket = Listen(options.host, options.port,
                                       options.bbr ? Congestion::Bbr : Congestion::SystemDefault);
    parts_->port = socket.port;
    // The service accepts the connections itself, on one thread: libmicrohttpd's workers would each
    // wait on the listening socket and all wake for every new connection. Behind balancers the
    // acceptor also takes their PROXY header off first, and libmicrohttpd gets each connection
    // under its client's address. libmicrohttpd gives each worker a share of its limit and each
    // connection to the worker its descriptor falls to, so one worker may be full while others
    // are not: every worker gets room for all, and the limit is kept in the hand-over.
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME |
                     MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
    if (!options.quiet)
        flags |= MHD_USE_ERROR_LOG;
    // The key pair is read as the server starts.
    std::vector<MHD_OptionItem> more;
    if (options.tls) {
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            ::close(socket.fd);
            throw HttpError(HttpFailureKind::CannotServe, texts::NoTlsInBuild);
        }
        flags |= MHD_USE_TLS;
        more.push_back(
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(options.tls->certificate.c_str())});
        more.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(options.tls->key.c_str())});
    }
    more.push_back({MHD_OPTION_END, 0, nullptr});
    parts_->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Parts::OnRequest, parts_.get(), MHD_OPTION_THREAD_POOL_SIZE,
        parts_->threads, MHD_OPTION_CONNECTION_LIMIT, parts_->connectionLimit * parts_->threads,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.connectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
        unsigned(options.idleTimeout.count()), MHD_OPTION_URI_LOG_CALLBACK, &Parts::OnRequestLine,
        parts_.get(), MHD_OPTION_NOTIFY_COMPLETED, &Parts::OnCompleted, parts_.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &Parts::OnConnection, parts_.get(), MHD_OPTION_ARRAY,
        more.data(), MHD_OPTION_END);
    if (!parts_->daemon) {
        ::close(socket.fd);
        throw HttpError(HttpFailureKind::CannotServe,
                        Filled(texts::CannotStartServer,
                               options.host + ":" + std::to_string(socket.port),
                               options.tls ? texts::KeyNotCertificates : std::string_view()));
    }
    MHD_Daemon* daemon = parts_->daemon;
    try {
        parts_->acceptor = std::make_unique<ProxyAcceptor>(
            socket.fd, options.trustedProxies,
            [daemon, &deadline = parts_->deadline](int fd, const sockaddr* client,
                                                   socklen_t length) {
                if (!deadline.admit(fd, client)) {
                    ::close(fd);
                    return;
                }
                // Closes the socket itself when it cannot take it.
                if (MHD_add_connection(daemon, fd, client, length) != MHD_YES)
                    deadline.refused(fd);
            });
    } catch (...) {
        MHD_stop_daemon(daemon);
        throw;
    }
}

HttpServer::~HttpServer() {
    stop();
}

int HttpServer::port() const {
    return parts_->port;
}

// A connection held back must be let go first: the server cannot stop with one.
void HttpServer::stop() {
    if (!parts_->daemon)
        return;
    parts_->acceptor.reset();
    parts_->delivery.releaseAll();
    {
        std::lock_guard lock(parts_->pausesMutex);
        parts_->stopping = true;
        for (const auto& pause : parts_->pauses)
            pause->close();
    }
    MHD_stop_daemon(parts_->daemon);
    parts_->daemon = nullptr;
}

} // namespace orvanta::service
