#include "range_origin.h"

#include "loopback_ports.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <cstdlib>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string Header(const std::string& head, const char* name) {
    const std::string wanted = std::string("\r\n") + name + ":";
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        if (strncasecmp(head.c_str() + at, wanted.c_str(), wanted.size()) != 0)
            continue;
        const size_t start = head.find_first_not_of(' ', at + wanted.size());
        return head.substr(start, head.find("\r\n", start) - start);
    }
    return {};
}

std::string Digest(const std::string& bytes) {
    return "sha-256=:" +
           QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
               .toBase64()
               .toStdString() +
           ":";
}

bool SendAll(int connection, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

} // namespace

RangeOrigin::RangeOrigin(std::string bytes, std::string etag)
    : bytes_(std::move(bytes)), etag_(std::move(etag)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = BindToFreeLoopbackPort(listener_);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
}

RangeOrigin::~RangeOrigin() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string RangeOrigin::url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/f/" + name;
}

void RangeOrigin::setFaults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

void RangeOrigin::replace(std::string bytes, std::string etag) {
    std::lock_guard lock(mutex_);
    bytes_ = std::move(bytes);
    etag_ = std::move(etag);
}

std::vector<RangeOrigin::Asked> RangeOrigin::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

void RangeOrigin::serve() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0)
            continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        answer(connection);
        ::close(connection);
    }
}

void RangeOrigin::answer(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd ready{connection, POLLIN, 0};
        if (::poll(&ready, 1, 2000) <= 0)
            return;
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0)
            return;
        head.append(buffer, size_t(count));
    }
    std::string bytes;
    std::string etag;
    Faults faults;
    const std::string range = Header(head, "Range");
    const std::string ifRange = Header(head, "If-Range");
    {
        std::lock_guard lock(mutex_);
        asked_.push_back({range, ifRange});
        bytes = bytes_;
        etag = etag_;
        faults = faults_;
    }
    const std::string digest = Digest(faults.wrongDigest ? bytes + "other" : bytes);

    uint64_t from = 0;
    const bool ranged = range.rfind("bytes=", 0) == 0 && !faults.ignoreRanges &&
                        (ifRange.empty() || ifRange == etag);
    if (ranged)
        from = std::strtoull(range.c_str() + 6, nullptr, 10);
    std::string answerHead;
    if (ranged && from >= bytes.size()) {
        answerHead = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                     std::to_string(bytes.size()) + "\r\nContent-Length: 0\r\n";
        bytes.clear();
    } else if (ranged) {
        answerHead = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                     std::to_string(from) + "-" + std::to_string(bytes.size() - 1) + "/" +
                     std::to_string(bytes.size()) +
                     "\r\nContent-Length: " + std::to_string(bytes.size() - from) + "\r\n";
        if (faults.digestOnPartial)
            answerHead += "Repr-Digest: " + digest + "\r\n";
        bytes = bytes.substr(from);
    } else {
        answerHead = "HTTP/1.1 200 OK\r\nContent-Length: " +
                     std::to_string(bytes.size() + (faults.announceOneMore ? 1 : 0)) +
                     "\r\nRepr-Digest: " + digest + "\r\n";
    }
    answerHead += "ETag: " + etag + "\r\n";
    if (!faults.ignoreRanges)
        answerHead += "Accept-Ranges: bytes\r\n";
    answerHead += "Connection: close\r\n\r\n";
    const size_t sent =
        faults.cutAfterBytes ? std::min<size_t>(bytes.size(), *faults.cutAfterBytes) : bytes.size();
    if (!SendAll(connection, answerHead.data(), answerHead.size()))
        return;
    constexpr size_t kPiece = 64 * 1024;
    for (size_t at = 0; at < sent && !stopping_; at += kPiece) {
        if (faults.piecePause.count() > 0 && at > 0)
            std::this_thread::sleep_for(faults.piecePause);
        if (!SendAll(connection, bytes.data() + at, std::min(kPiece, sent - at)))
            return;
    }
}
