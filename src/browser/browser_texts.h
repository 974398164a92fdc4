#pragma once

#include <QString>

// Every text the engine shows: status texts, and the reason and page of a failed navigation.
// The causes come from the transfer core.
namespace orvanta::browser_texts {

inline const QString StatusConnecting = QStringLiteral("Connecting to %1...");
inline const QString StatusOpening = QStringLiteral("Opening page %1...");
inline const QString StatusDone = QStringLiteral("Done");

// %1 the address, %2 the cause.
inline const QString Failure = QStringLiteral("The page %1 could not be loaded: %2");

// %1 the failure, escaped.
inline const QString ErrorPage =
    QStringLiteral("<html><head><title>Page not available</title></head><body>"
                   "<h1>This page cannot be displayed</h1><p>%1</p></body></html>");

} // namespace orvanta::browser_texts
