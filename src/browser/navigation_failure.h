#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <chrono>

// Why a navigation ended without the server's page, as a person reads it.
enum class NavigationTimeout { None, Connect, Idle };

// "The page ADDRESS could not be loaded: CAUSE". `timeout` names the time-out that ended the
// transfer, if one did; otherwise the cause comes from the network error.
QString NavigationFailureReason(const QString& address, QNetworkReply::NetworkError error,
                                const QString& errorString, NavigationTimeout timeout,
                                std::chrono::milliseconds limit);

// "30 seconds", "1 second", "250 milliseconds".
QString DurationText(std::chrono::milliseconds duration);

// The small page the engine shows in place of one it could not load.
QByteArray ErrorPageHtml(const QString& reason);
