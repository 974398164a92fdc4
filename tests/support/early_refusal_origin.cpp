/*
 * Speaks just enough HTTP over a raw socket to refuse a post in ways a well-behaved server library
 * would not. Every connection goes through answer(), which reads the request's head, serves the
 * form to anything but a POST, and otherwise records the head and refuses. The heads are shared
 * with the test's thread under a mutex, and each is stored before any byte of its refusal is sent,
 * so a client that has seen the refusal can rely on finding its head in postHeads().
 */
#include "early_refusal_origin.h"

#include "stand_in_service.h"

#include <chrono>
#include <cstring>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <thread>

namespace orvanta {

namespace {

constexpr int kReadMilliseconds = 2000;
// Of a body that comes at once, what is read before the refusal.
constexpr size_t kBodyReadBeforeRefusal = 64 * 1024;
// Long enough for the client to read the refusal's head before the reset.
constexpr auto kBeforeReset = std::chrono::milliseconds(300);

const std::string kRefusalPage = "<html><body><p>The upload is too large.</p></body></html>";

// Reads until the head is in and at least `atLeast` bytes after it, or a quiet of two seconds.
std::string ReadAtLeast(int connection, std::string received, size_t atLeast) {
    char buffer[16384];
    for (;;) {
        const size_t headEnd = received.find("\r\n\r\n");
        if (headEnd != std::string::npos && received.size() - headEnd - 4 >= atLeast)
            return received;
        // The wait starts anew on each pass, so the limit is on the quiet between arrivals and not
        // on the whole read.
        pollfd ready{connection, POLLIN, 0};
        if (::poll(&ready, 1, kReadMilliseconds) <= 0)
            return received;
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0)
            return received;
        received.append(buffer, size_t(count));
    }
}

bool Holds(const std::string& head, const char* line) {
    return strcasestr(head.c_str(), line) != nullptr;
}

void Send(int connection, const std::string& bytes) {
    ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string RefusalHead() {
    return "HTTP/1.1 413 Content Too Large\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(kRefusalPage.size()) + "\r\nConnection: close\r\n\r\n";
}

} // namespace

EarlyRefusalOrigin::EarlyRefusalOrigin()
    : listener_([this](int connection) { answer(connection); }) {}

std::vector<std::string> EarlyRefusalOrigin::postHeads() const {
    const std::lock_guard lock(mutex_);
    return postHeads_;
}

void EarlyRefusalOrigin::answer(int connection) {
    std::string request = ReadAtLeast(connection, {}, 0);
    // The four added characters keep the blank line in the head, so that even the last header ends
    // in the "\r\n" that the search for Expect needs.
    const std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
    if (!head.starts_with("POST ")) {
        const std::string page = StandInService::FormPage();
        Send(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        postHeads_.push_back(head);
    }
    if (Holds(head, "\r\nExpect: 100-continue\r\n")) {
        Send(connection, RefusalHead() + kRefusalPage);
        return;
    }
    // Body bytes that came along with the head are already in the request and count towards the 64
    // KiB.
    ReadAtLeast(connection, std::move(request), kBodyReadBeforeRefusal);
    // The head announces the length of the whole page but only half follows, so the client is
    // still waiting for the rest when the reset comes.
    Send(connection, RefusalHead() + kRefusalPage.substr(0, kRefusalPage.size() / 2));
    std::this_thread::sleep_for(kBeforeReset);
    // Lingering on with a time of zero makes the close of this socket send a reset instead of an
    // orderly end.
    const linger reset{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

} // namespace orvanta
