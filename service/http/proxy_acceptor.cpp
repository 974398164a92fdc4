#include "proxy_acceptor.h"

#include "filled_text.h"
#include "http_error.h"
#include "http_texts.h"
#include "proxy_header.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvanta::service {

namespace {

// A balancer writes its header with the connection: it is late only when something is wrong.
constexpr auto kHeaderDeadline = std::chrono::seconds(5);
// Connections from trusted balancers whose header is not in yet; past this, new ones are closed.
constexpr std::size_t kMostWaiting = 4096;

using Clock = std::chrono::steady_clock;

} // namespace

bool IsTrusted(const std::vector<AddressRange>& trusted, const sockaddr* address) {
    return std::any_of(trusted.begin(), trusted.end(),
                       [address](const AddressRange& range) { return range.contains(address); });
}

// A connection from a balancer whose header is not in yet; closed when it goes, unless handed over.
struct ProxyAcceptor::Waiting {
    Waiting(int socket, const sockaddr_storage& from, socklen_t fromLength)
        : fd(socket), peer(from), peerLength(fromLength), deadline(Clock::now() + kHeaderDeadline) {
    }
    ~Waiting() {
        if (fd >= 0)
            ::close(fd);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    int fd;
    const sockaddr_storage peer;
    const socklen_t peerLength;
    const Clock::time_point deadline;
};

ProxyAcceptor::ProxyAcceptor(int listenFd, std::vector<AddressRange> trusted, HandOver handOver)
    : listenFd_(listenFd), trusted_(std::move(trusted)), handOver_(std::move(handOver)) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || stopFd_ < 0) {
        const std::string reason = std::strerror(errno);
        if (epollFd_ >= 0)
            ::close(epollFd_);
        if (stopFd_ >= 0)
            ::close(stopFd_);
        ::close(listenFd_);
        throw HttpError(HttpFailureKind::CannotServe,
                        Filled(texts::CannotWaitForConnections, reason));
    }
    epoll_event listening{};
    listening.events = EPOLLIN;
    listening.data.ptr = nullptr;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &listening);
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.ptr = this;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, stopFd_, &stop);
    thread_ = std::thread([this] { run(); });
}

ProxyAcceptor::~ProxyAcceptor() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
    thread_.join();
    waiting_.clear();
    ::close(listenFd_);
    ::close(stopFd_);
    ::close(epollFd_);
}

void ProxyAcceptor::run() {
    epoll_event events[64];
    for (;;) {
        const int count = ::epoll_wait(epollFd_, events, 64, 1000);
        for (int i = 0; i < count; ++i) {
            void* what = events[i].data.ptr;
            if (what == this)
                return;
            if (what == nullptr)
                acceptAll();
            else
                read(*static_cast<Waiting*>(what));
        }
        const auto now = Clock::now();
        std::erase_if(waiting_, [now](const std::unique_ptr<Waiting>& waiting) {
            return waiting->fd < 0 || now >= waiting->deadline;
        });
    }
}

void ProxyAcceptor::acceptAll() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: the pending connections wait in the backlog for the next turn.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::usleep(10000);
            return;
        }
        const auto* address = reinterpret_cast<const sockaddr*>(&peer);
        if (!IsTrusted(trusted_, address)) {
            handOver_(fd, address, length);
            continue;
        }
        if (waiting_.size() >= kMostWaiting) {
            ::close(fd);
            continue;
        }
        Waiting& waiting = *waiting_.emplace_back(std::make_unique<Waiting>(fd, peer, length));
        // Edge-triggered: bytes peeked and left in place do not wake the loop again.
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        event.data.ptr = &waiting;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
        read(waiting);
    }
}

// Looks at what came without taking it, and takes exactly the header once it is whole, so that
// the HTTP server reads the request from its first byte.
void ProxyAcceptor::read(Waiting& waiting) {
    if (waiting.fd < 0)
        return;
    std::uint8_t bytes[kLongestProxyHeader];
    const ssize_t got = ::recv(waiting.fd, bytes, sizeof bytes, MSG_PEEK);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got <= 0) {
        ::close(std::exchange(waiting.fd, -1));
        return;
    }
    const ProxyHeader header = ReadProxyHeader({bytes, std::size_t(got)});
    if (header.kind == ProxyHeader::Kind::NeedMore)
        return;
    const int fd = std::exchange(waiting.fd, -1);
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    if (header.kind == ProxyHeader::Kind::Malformed ||
        ::recv(fd, bytes, header.length, 0) != ssize_t(header.length)) {
        ::close(fd);
        return;
    }
    if (header.kind == ProxyHeader::Kind::Proxied)
        handOver_(fd, reinterpret_cast<const sockaddr*>(&header.client), header.clientLength);
    else
        handOver_(fd, reinterpret_cast<const sockaddr*>(&waiting.peer), waiting.peerLength);
}

} // namespace orvanta::service
