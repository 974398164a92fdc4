#include "service.h"

#include "request_log.h"
#include "routes.h"

#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvanta::service {

namespace {

// Room for 64 clients at once, and a few answers held open besides.
constexpr std::size_t Workers = 80;

class Server : public httplib::Server {
public:
    // httplib's listen backlog is compiled in at 5, short for many clients connecting at once;
    // a second listen() on a listening socket sets a new one.
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

} // namespace

struct Service::Parts {
    explicit Parts(ServiceOptions serviceOptions)
        : options(std::move(serviceOptions)), store(options.dataDir),
          routes(store, options, stopping) {}

    void configure();
    void listen();
    void sweepUntilStopped();

    ServiceOptions options;
    FileStore store;
    std::atomic<bool> stopping{false};
    Routes routes;
    Server server;
    int port = 0;
    std::thread listener;
    std::thread sweeper;
    std::mutex sweepMutex;
    std::condition_variable sweepWake;
};

void Service::Parts::configure() {
    using httplib::Request;
    using httplib::Response;
    server.new_task_queue = [] { return new httplib::ThreadPool(Workers); };
    // One request per connection: an idle kept-alive connection would hold stop() back for
    // httplib's whole keep-alive wait, which no flag of ours can cut short.
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(1);
    server.set_payload_max_length(routes.bodyLimit());
    // httplib's default also sets SO_REUSEPORT, under which a second service on the same port
    // would silently share its connections.
    server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    server.Get("/upload_page.php", [this](const Request& request, Response& response) {
        routes.uploadPage(request, response);
    });
    server.Post("/upload.php", [this](const Request& request, Response& response,
                                      const httplib::ContentReader& reader) {
        routes.upload(request, response, reader);
    });
    server.set_pre_routing_handler([this](const Request& request, Response& response) {
        // The request is httplib's own, not const: it hands it to this handler as const only.
        Routes::SetAsideUploadType(const_cast<Request&>(request));
        return routes.download(request, response) ? Server::HandlerResponse::Handled
                                                  : Server::HandlerResponse::Unhandled;
    });
    server.set_expect_100_continue_handler([this](const Request& request, Response& response) {
        return routes.expectContinue(request, response);
    });
    server.set_error_handler(
        Server::HandlerWithResponse([this](const Request& request, Response& response) {
            return routes.errorPage(request, response) ? Server::HandlerResponse::Handled
                                                       : Server::HandlerResponse::Unhandled;
        }));
    server.set_exception_handler(
        [this](const Request&, Response& response, std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& fault) {
                std::fprintf(stderr, "Request failed: %s\n", fault.what());
            } catch (...) {
                std::fprintf(stderr, "Request failed\n");
            }
            routes.faultPage(response);
        });
    if (!options.quiet)
        server.set_logger(LogRequest);
}

void Service::Parts::listen() {
    errno = 0;
    if (options.port == 0) {
        port = server.bind_to_any_port(options.host);
    } else {
        port = server.bind_to_port(options.host, options.port) ? options.port : -1;
    }
    if (port < 0)
        throw std::runtime_error("Cannot listen on " + options.host + ":" +
                                 std::to_string(options.port) + ": " +
                                 (errno ? std::strerror(errno) : "address not usable"));
    server.widenBacklog();
    listener = std::thread([this] { server.listen_after_bind(); });
    // stop() only reaches a server that has begun to run.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Service::Parts::sweepUntilStopped() {
    std::unique_lock lock(sweepMutex);
    while (!sweepWake.wait_for(lock, options.sweepPeriod, [this] { return stopping.load(); })) {
        try {
            store.removeExpired(options.expiryAge);
        } catch (const std::exception& fault) {
            std::fprintf(stderr, "Expiry sweep failed: %s\n", fault.what());
        }
    }
}

Service::Service(ServiceOptions options) : parts_(std::make_unique<Parts>(std::move(options))) {
    parts_->store.removeExpired(parts_->options.expiryAge);
    parts_->configure();
    parts_->listen();
    parts_->sweeper = std::thread([this] { parts_->sweepUntilStopped(); });
}

Service::~Service() {
    stop();
}

int Service::port() const {
    return parts_->port;
}

void Service::stop() {
    {
        std::lock_guard lock(parts_->sweepMutex);
        parts_->stopping = true;
    }
    parts_->sweepWake.notify_all();
    parts_->server.stop();
    if (parts_->listener.joinable())
        parts_->listener.join();
    if (parts_->sweeper.joinable())
        parts_->sweeper.join();
}

FileStore& Service::store() {
    return parts_->store;
}

} // namespace orvanta::service
