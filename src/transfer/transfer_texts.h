#pragma once

#include <QString>

// The causes of a failed transfer, as they follow "...: " in a message.
namespace orvanta::transfer_texts {

inline const QString CauseNotWebAddress = QStringLiteral("it is not an http or https address");
inline const QString CauseRedirectNotWeb =
    QStringLiteral("it redirects to an address that is not http or https");
inline const QString CauseInsecureRedirect =
    QStringLiteral("it redirects to a less secure address");
inline const QString CauseTooManyRedirects = QStringLiteral("it redirects too many times");
inline const QString CauseHostNotFound = QStringLiteral("the server's name was not found");
inline const QString CauseProxyNotFound = QStringLiteral("the proxy's name was not found");
inline const QString CauseRefused = QStringLiteral("the server refused the connection");
inline const QString CauseUnreachable = QStringLiteral("the server cannot be reached: %1");
inline const QString CauseProxyRefused = QStringLiteral("the proxy %1 refused the connection");
inline const QString CauseProxyUnreachable = QStringLiteral("the proxy %1 cannot be reached: %2");
inline const QString CauseConnectTimeout = QStringLiteral("no connection within %1");
inline const QString CauseIdleTimeout = QStringLiteral("no data arrived for %1");
inline const QString CauseTooSlow =
    QStringLiteral("the data arrived slower than %1 bytes a second for %2");
inline const QString CauseTimeLimit = QStringLiteral("it took longer than %1");
inline const QString CauseClosed =
    QStringLiteral("the server closed the connection before the page was complete");
inline const QString CauseMalformed = QStringLiteral("the server's answer is not valid HTTP");
inline const QString CauseLengthUnreadable =
    QStringLiteral("the server's answer gives a length that cannot be read");
inline const QString CauseHeadTooLarge =
    QStringLiteral("the server's answer has a header larger than %1 KiB");
inline const QString CausePageTooLarge = QStringLiteral("the page is larger than %1 MiB");
inline const QString CauseCertificate =
    QStringLiteral("the server's certificate cannot be trusted: %1");
inline const QString CauseSecure = QStringLiteral("no secure connection could be made: %1");
inline const QString CauseCancelled = QStringLiteral("the transfer was cancelled");
inline const QString CauseOther = QStringLiteral("the transfer failed: %1");

inline const QString OneSecond = QStringLiteral("1 second");
inline const QString Seconds = QStringLiteral("%1 seconds");
inline const QString Milliseconds = QStringLiteral("%1 milliseconds");

// A file of a request's body that cannot be read. %1: its path, %2: why.
inline const QString FileUnreadable = QStringLiteral("the file %1 cannot be read: %2");
inline const QString FileShorter = QStringLiteral("it has become shorter");

} // namespace orvanta::transfer_texts
