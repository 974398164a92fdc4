#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace orvanta {

// What a trace is shown: the client's notes on the connection, a request's head, an answer's.
enum class TraceKind { Note, RequestHead, AnswerHead };

// What a client's transfers share. The defaults are the program's; tests shorten the periods and
// add the certificate of their own https server.
struct TransferSettings {
    QByteArray userAgent;
    // No connection (TCP, and TLS where asked) within this long ends the transfer ...
    std::chrono::milliseconds connectTimeout{30000};
    // ... and so does an average below lowSpeedLimit bytes a second over this long once
    // connected.
    std::chrono::milliseconds idleTimeout{60000};
    uint64_t lowSpeedLimit = 1024;
    // A transfer still going after this long ends, however fast it moves; none: no such limit.
    std::optional<std::chrono::milliseconds> maxTime;
    // At most this many bytes a second, each way; none: as fast as the link goes.
    std::optional<uint64_t> rateLimit;
    // A file of certificate authorities trusted instead of the system's store (a test's own);
    // empty: the system's store.
    QString certificateAuthorities;
    // The TCP congestion control the connections ask for ("bbr", where this end sends the bulk
    // of the bytes), when the kernel allows it; otherwise, and when empty, the system's.
    QByteArray congestionControl;
    // Shown the exchange as it goes, head by head with the credentials' values masked, to tell
    // what happened behind a failure. It runs inside libcurl: it may write, and nothing else.
    std::function<void(TraceKind kind, QByteArrayView text)> trace;
};

} // namespace orvanta
