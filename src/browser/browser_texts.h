#pragma once

#include <QString>

// Every text the engine shows: status texts, and the reasons and page of a failed navigation.
namespace browser_texts {

inline const QString kStatusConnecting = QStringLiteral("Connecting to %1...");
inline const QString kStatusOpening = QStringLiteral("Opening page %1...");
inline const QString kStatusDone = QStringLiteral("Done");

// %1 the address, %2 the cause below.
inline const QString kFailure = QStringLiteral("The page %1 could not be loaded: %2");
inline const QString kCauseNotWebAddress = QStringLiteral("it is not an http or https address");
inline const QString kCauseRefused = QStringLiteral("the server refused the connection");
inline const QString kCauseHostNotFound = QStringLiteral("the server's name was not found");
inline const QString kCauseClosed =
    QStringLiteral("the server closed the connection before the page was complete");
inline const QString kCauseMalformed = QStringLiteral("the server's answer is not valid HTTP");
inline const QString kCauseRedirectNotWeb =
    QStringLiteral("it redirects to an address that is not http or https");
inline const QString kCauseConnectTimeout = QStringLiteral("no connection within %1");
inline const QString kCauseIdleTimeout = QStringLiteral("no data arrived for %1");
inline const QString kCauseTooManyRedirects = QStringLiteral("it redirects too many times");
inline const QString kCauseInsecureRedirect =
    QStringLiteral("it redirects to a less secure address");

inline const QString kOneSecond = QStringLiteral("1 second");
inline const QString kSeconds = QStringLiteral("%1 seconds");
inline const QString kMilliseconds = QStringLiteral("%1 milliseconds");

// %1 the failure, escaped.
inline const QString kErrorPage =
    QStringLiteral("<html><head><title>Page not available</title></head><body>"
                   "<h1>This page cannot be displayed</h1><p>%1</p></body></html>");

} // namespace browser_texts
