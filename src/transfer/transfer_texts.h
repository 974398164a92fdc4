#pragma once

#include <QString>

// The causes of a failed transfer, as they follow "...: " in a message.
namespace orvanta::transfer_texts {

inline const QString kCauseNotWebAddress = QStringLiteral("it is not an http or https address");
inline const QString kCauseRedirectNotWeb =
    QStringLiteral("it redirects to an address that is not http or https");
inline const QString kCauseInsecureRedirect =
    QStringLiteral("it redirects to a less secure address");
inline const QString kCauseTooManyRedirects = QStringLiteral("it redirects too many times");
inline const QString kCauseHostNotFound = QStringLiteral("the server's name was not found");
inline const QString kCauseProxyNotFound = QStringLiteral("the proxy's name was not found");
inline const QString kCauseRefused = QStringLiteral("the server refused the connection");
inline const QString kCauseUnreachable = QStringLiteral("the server cannot be reached: %1");
inline const QString kCauseProxyRefused = QStringLiteral("the proxy %1 refused the connection");
inline const QString kCauseProxyUnreachable = QStringLiteral("the proxy %1 cannot be reached: %2");
inline const QString kCauseConnectTimeout = QStringLiteral("no connection within %1");
inline const QString kCauseIdleTimeout = QStringLiteral("no data arrived for %1");
inline const QString kCauseTooSlow =
    QStringLiteral("the data arrived slower than %1 bytes a second for %2");
inline const QString kCauseTimeLimit = QStringLiteral("it took longer than %1");
inline const QString kCauseClosed =
    QStringLiteral("the server closed the connection before the page was complete");
inline const QString kCauseMalformed = QStringLiteral("the server's answer is not valid HTTP");
inline const QString kCauseLengthUnreadable =
    QStringLiteral("the server's answer gives a length that cannot be read");
inline const QString kCauseHeadTooLarge =
    QStringLiteral("the server's answer has a header larger than %1 KiB");
inline const QString kCausePageTooLarge = QStringLiteral("the page is larger than %1 MiB");
inline const QString kCauseCertificate =
    QStringLiteral("the server's certificate cannot be trusted: %1");
inline const QString kCauseSecure = QStringLiteral("no secure connection could be made: %1");
inline const QString kCauseCancelled = QStringLiteral("the transfer was cancelled");
inline const QString kCauseOther = QStringLiteral("the transfer failed: %1");

inline const QString kOneSecond = QStringLiteral("1 second");
inline const QString kSeconds = QStringLiteral("%1 seconds");
inline const QString kMilliseconds = QStringLiteral("%1 milliseconds");

} // namespace orvanta::transfer_texts
