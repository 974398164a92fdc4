#pragma once

#include <QString>
#include <QUrl>
#include <chrono>

namespace orvanta {

// Why a transfer ended without a whole answer.
enum class FailureKind {
    NotWebAddress,
    RedirectNotWeb,
    InsecureRedirect,
    TooManyRedirects,
    HostNotFound,
    ProxyNotFound,
    ProxyRefused,
    Refused,
    ConnectTimeout,
    IdleTimeout,
    TooSlow,
    TimeLimit,
    Closed,
    Malformed,
    HeadTooLarge,
    PageTooLarge,
    Certificate,
    Secure,
    BodyUnreadable,
    Cancelled,
    Other,
};

struct TransferFailure {
    FailureKind kind = FailureKind::Other;
    // In words a person reads, starting in lower case so that it follows "...: ", for example
    // "the server refused the connection".
    QString cause;
};

// An address as it may be shown or logged: without its user name and password.
QString ShownAddress(const QUrl& url);

// "30 seconds", "1 second", "250 milliseconds".
QString DurationText(std::chrono::milliseconds duration);

} // namespace orvanta
