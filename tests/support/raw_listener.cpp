#include "raw_listener.h"

#include "loopback_ports.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvanta {

namespace {

constexpr int kPollMilliseconds = 10;

} // namespace

RawListener::RawListener(Handler handler) : handler_(std::move(handler)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = BindToFreeLoopbackPort(socket_);
    ::listen(socket_, 16);
    thread_ = std::thread([this] { serve(); });
}

RawListener::~RawListener() {
    stopping_ = true;
    thread_.join();
    ::close(socket_);
}

void RawListener::serve() {
    while (!stopping_) {
        pollfd ready{socket_, POLLIN, 0};
        if (::poll(&ready, 1, kPollMilliseconds) <= 0)
            continue;
        const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        handler_(connection);
        ::close(connection);
    }
}

} // namespace orvanta
