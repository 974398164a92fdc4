#include "raw_capture_server.h"

#include "loopback_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <strings.h>

namespace {

// The Content-Length of a request head, 0 when it has none.
size_t ContentLength(const std::string& head) {
    for (size_t line = head.find("\r\n"); line != std::string::npos;
         line = head.find("\r\n", line + 2)) {
        if (strncasecmp(head.c_str() + line + 2, "Content-Length:", 15) == 0)
            return std::strtoull(head.c_str() + line + 17, nullptr, 10);
    }
    return 0;
}

// Reads until `enough` holds for what was received, or the client hangs up.
template <typename Enough> void ReceiveUntil(int connection, std::string& received, Enough enough) {
    char buffer[65536];
    while (!enough()) {
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        received.append(buffer, size_t(count));
    }
}

} // namespace

RawCaptureServer::RawCaptureServer(std::string answer, Reading reading)
    : answer_(std::move(answer)), reading_(reading), listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    port_ = BindToFreeLoopbackPort(listener_);
    ::listen(listener_, 4);
    thread_ = std::thread([this] { serveOne(); });
}

RawCaptureServer::~RawCaptureServer() {
    released_ = true;
    if (thread_.joinable()) {
        ::shutdown(listener_, SHUT_RDWR); // ends a wait in accept() if no request came
        thread_.join();
    }
    ::close(listener_);
}

void RawCaptureServer::finish() {
    thread_.join();
}

QString RawCaptureServer::url(const std::string& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromStdString(path));
}

void RawCaptureServer::serveOne() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0)
        return;
    std::string received;
    size_t headEnd = std::string::npos;
    ReceiveUntil(connection, received, [&] {
        headEnd = received.find("\r\n\r\n");
        return headEnd != std::string::npos;
    });
    const size_t bodyEnd =
        headEnd == std::string::npos ? 0 : headEnd + 4 + ContentLength(received.substr(0, headEnd));
    if (reading_ == Reading::WholeRequest)
        ReceiveUntil(connection, received, [&] { return received.size() >= bodyEnd; });
    ::send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    if (reading_ == Reading::HeadOnly) {
        while (!released_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ReceiveUntil(connection, received, [&] { return received.size() >= bodyEnd; });
    }
    if (headEnd != std::string::npos) {
        head_ = received.substr(0, headEnd);
        body_ = received.substr(headEnd + 4);
    }
    ::close(connection);
}
