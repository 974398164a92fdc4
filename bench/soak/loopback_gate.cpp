/*
 * Forwards TCP connections between a fixed loopback port and the current backend port, all on one
 * thread. run() polls the wake descriptor, the listener and both sockets of each link, and moves
 * bytes through two buffers per link. The public calls do not touch this state themselves:
 * runInLoop() queues a command, wakes the loop and waits until it has run there. So the listener,
 * the links, the backend port and stopping_ need no lock once the thread runs; the mutex guards
 * the command queue alone.
 */
#include "loopback_gate.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace {

constexpr size_t kBufferSize = 256 * 1024;
constexpr int kLowestPort = 20000;
// Ports 20000 to 31999: the constructor takes one off the upper end, as its distribution includes
// both ends.
constexpr int kPortChoices = 12000; // up to 32000, below the ephemeral range
constexpr int kPortAttempts = 200;
constexpr int kRebindAttempts = 100;
constexpr auto kRebindPause = std::chrono::milliseconds(20);
constexpr int kPollMilliseconds = 200;

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void SetNoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Closing with a zero linger sends a reset: the peer sees a connection broken off.
void Reset(UniqueFd& fd) {
    if (!fd)
        return;
    const linger abort{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    fd.reset();
}

// Reads errno, so it must directly follow the failed call. An interrupted call counts too: the
// next poll offers the socket again.
bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

} // namespace

// One forwarded connection: bytes from each side wait in a buffer until the other side takes them.
struct LoopbackGate::Link {
    // The bytes waiting to be sent are those from begin up to end.
    struct Direction {
        std::vector<char> buffer = std::vector<char>(kBufferSize);
        size_t begin = 0;
        size_t end = 0;
        bool ended = false; // the sending side closed its half
        bool shut = false;  // and that was passed on
        bool pending() const { return begin < end; }
        // A full buffer stops the reading, which lets TCP slow the sender down. Room returns when
        // everything has been sent and both offsets go back to 0.
        bool wantsRead() const { return !ended && end < buffer.size(); }
    };

    UniqueFd client;
    UniqueFd backend;
    Direction up;   // client to backend
    Direction down; // backend to client
    bool broken = false;

    bool finished() const { return broken || (up.shut && down.shut); }

    // The events for one socket: it is the source of `from` and the destination of `to`.
    short events(const Direction& from, const Direction& to) const {
        return short((from.wantsRead() ? POLLIN : 0) | (to.pending() ? POLLOUT : 0));
    }

    // Reads what `from` offers when it is ready, then writes what `to` takes at once.
    void move(int from, short fromEvents, int to, Direction& d) {
        // A hang-up or an error also leads to recv(), which tells an orderly end (0) from a broken
        // connection (-1).
        if ((fromEvents & (POLLIN | POLLHUP | POLLERR)) && d.wantsRead()) {
            const ssize_t got = recv(from, d.buffer.data() + d.end, d.buffer.size() - d.end, 0);
            if (got > 0)
                d.end += size_t(got);
            else if (got == 0)
                d.ended = true;
            else if (!WouldBlock())
                broken = true;
        }
        // Tried without waiting for POLLOUT, so fresh bytes usually leave in the same pass. A full
        // socket keeps them pending, and events() then asks for POLLOUT.
        if (d.pending() && !broken) {
            const ssize_t sent = send(to, d.buffer.data() + d.begin, d.end - d.begin, MSG_NOSIGNAL);
            if (sent > 0)
                d.begin += size_t(sent);
            else if (sent < 0 && !WouldBlock())
                broken = true;
            if (d.begin == d.end)
                d.begin = d.end = 0;
        }
        // The end is passed on after the last buffered byte. The other direction stays open, so a
        // client that closes its half after the request still gets its answer.
        if (d.ended && !d.pending() && !d.shut && !broken) {
            shutdown(to, SHUT_WR);
            d.shut = true;
        }
    }

    void resetBoth() {
        Reset(client);
        Reset(backend);
    }
};

LoopbackGate::LoopbackGate(int backendPort)
    : backendPort_(backendPort), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!wake_)
        throw std::runtime_error(std::string("Cannot create an event descriptor: ") +
                                 std::strerror(errno));
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> ports(kLowestPort, kLowestPort + kPortChoices - 1);
    // A port that is taken costs one attempt; the first that can be bound becomes the gate's port
    // for good.
    for (int attempt = 0; attempt < kPortAttempts && !listener_; ++attempt) {
        port_ = ports(pick);
        listen();
    }
    if (!listener_)
        throw std::runtime_error("Cannot listen on a loopback port for the gate.");
    thread_ = std::thread([this] { run(); });
}

LoopbackGate::~LoopbackGate() {
    // stopping_ is set on the loop's own thread, which then leaves run() and can be joined.
    runInLoop([this] { stopping_ = true; });
    thread_.join();
}

void LoopbackGate::setBackend(int backendPort) {
    // Links already made keep their old backend connection.
    runInLoop([this, backendPort] { backendPort_ = backendPort; });
}

void LoopbackGate::close() {
    runInLoop([this] {
        // The listener goes first, so new connections are refused from here on; then the links are
        // reset.
        listener_.reset();
        for (auto& link : links_)
            link->resetBoth();
        links_.clear();
    });
}

void LoopbackGate::open() {
    runInLoop([this] {
        // The port's last connections may still be closing: try again for a while.
        for (int attempt = 0; attempt < kRebindAttempts && !listener_; ++attempt) {
            // The pause holds up the whole loop, for up to 100 times 20 ms, or about two seconds.
            if (!listen())
                std::this_thread::sleep_for(kRebindPause);
        }
        if (!listener_)
            throw std::runtime_error("The gate cannot listen on port " + std::to_string(port_) +
                                     " again: " + std::strerror(errno));
    });
}

bool LoopbackGate::listen() {
    if (listener_)
        return true;
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    const int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = LoopbackAddress(port_);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 128) != 0)
        return false;
    listener_ = std::move(fd);
    return true;
}

// Runs the command on the loop's thread and hands its exception, if any, to the caller. It must
// not be called from that thread, which would then wait for itself.
void LoopbackGate::runInLoop(const std::function<void()>& command) {
    std::promise<void> done;
    std::future<void> result = done.get_future();
    {
        const std::lock_guard lock(mutex_);
        commands_.push_back([&] {
            try {
                command();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
    }
    const uint64_t one = 1;
    // EAGAIN means that the event counter is full, so a wake-up is already pending.
    if (write(wake_.get(), &one, sizeof one) < 0 && errno != EAGAIN)
        throw std::runtime_error(std::string("Cannot wake the gate: ") + std::strerror(errno));
    result.get();
}

void LoopbackGate::accept() {
    // Takes every waiting connection until accept4() has no more to give.
    while (true) {
        UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client)
            return;
        UniqueFd backend(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = LoopbackAddress(backendPort_);
        // A loopback connect ends at once, made or refused.
        if (!backend || connect(backend.get(), reinterpret_cast<const sockaddr*>(&address),
                                sizeof address) != 0) {
            // The client was already accepted, so a backend that refuses shows up as a reset, not
            // as a refused connection.
            Reset(client);
            continue;
        }
        // The connect above had to block to give its result at once; from here on the loop must
        // never wait on this socket.
        fcntl(backend.get(), F_SETFL, fcntl(backend.get(), F_GETFL) | O_NONBLOCK);
        SetNoDelay(client.get());
        SetNoDelay(backend.get());
        auto link = std::make_unique<Link>();
        link->client = std::move(client);
        link->backend = std::move(backend);
        links_.push_back(std::move(link));
    }
}

void LoopbackGate::run() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        fds.clear();
        fds.push_back({wake_.get(), POLLIN, 0});
        // poll() skips a descriptor of -1. The entry keeps its place, so link i is always found at
        // 2 + 2i and 3 + 2i.
        fds.push_back({listener_ ? listener_.get() : -1, POLLIN, 0});
        for (const auto& link : links_) {
            const short toBackend = link->events(link->up, link->down);
            const short toClient = link->events(link->down, link->up);
            // A socket with nothing to wait for is left out, as poll() reports a hang-up even when
            // no event is asked for and the loop would spin.
            fds.push_back({toBackend ? link->client.get() : -1, toBackend, 0});
            fds.push_back({toClient ? link->backend.get() : -1, toClient, 0});
        }
        // On a failed poll (EINTR) every revents stays 0: the next pass polls again.
        poll(fds.data(), fds.size(), kPollMilliseconds);

        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = read(wake_.get(), &count, sizeof count);
        }
        // Swapped out under the lock and run without it, so callers can queue more in the
        // meantime.
        std::vector<std::function<void()>> commands;
        {
            const std::lock_guard lock(mutex_);
            commands.swap(commands_);
        }
        for (const auto& command : commands)
            command();
        if (stopping_)
            break;
        // A command may have changed the links: their poll results no longer match.
        if (!commands.empty())
            continue;

        if (listener_ && (fds[1].revents & POLLIN))
            accept();
        // accept() may just have added links that were not polled. With three polled links fds has
        // 8 entries, so i stops after 2.
        for (size_t i = 0; i * 2 + 2 < fds.size() && i < links_.size(); ++i) {
            Link& link = *links_[i];
            link.move(link.client.get(), fds[2 + 2 * i].revents, link.backend.get(), link.up);
            link.move(link.backend.get(), fds[3 + 2 * i].revents, link.client.get(), link.down);
            if (link.broken)
                link.resetBoth();
        }
        // Removed after the loop, since erasing inside it would shift the links against their poll
        // entries.
        std::erase_if(links_, [](const auto& link) { return link->finished(); });
    }
    for (auto& link : links_)
        link->resetBoth();
    links_.clear();
}
