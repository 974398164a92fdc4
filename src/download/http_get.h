#pragma once

#include "fetch_options.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// One GET whose body is read piece by piece on the user-interface thread. Every wait handles the
// window's events, so the window stays responsive and other handlers may run inside any call that
// waits. The request and its connection never outlive the object.
class HttpGet {
public:
    HttpGet(const QUrl& url, const FetchOptions& options);
    ~HttpGet();
    HttpGet(const HttpGet&) = delete;
    HttpGet& operator=(const HttpGet&) = delete;

    // Waits until the final answer's body begins or the exchange ends. Redirects are followed
    // (never from https to http).
    void waitForAnswer();
    // The final answer's status; 0 when none came (unreachable, refused, timed out).
    int status() const;
    std::optional<std::string> header(const char* name) const;
    // Up to size bytes of the body, waiting while none are at hand; 0 once the body has ended.
    size_t read(char* buffer, size_t size);
    // Once read gave 0: whether the body ended as the peer meant it to, not by an error or a
    // time-out.
    bool endedCleanly() const;

private:
    void watch(std::chrono::milliseconds period, bool connecting);
    void onWatchdog();
    void waitForBody();

    FetchOptions options_;
    QNetworkAccessManager manager_;
    QTimer watchdog_;
    bool connecting_ = true;
    bool timedOut_ = false;
    std::unique_ptr<QNetworkReply> reply_;
};
