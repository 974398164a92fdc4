#pragma once

#include "event_pump.h"
#include "twebbrowser.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>
#include <vector>

namespace orvanta {

// Records what the engine reports, as the window's handlers would see it.
struct Probe {
    struct Completion {
        QString url;
        int readyStateInHandler;
        QString bodyInHandler;
    };

    explicit Probe(TWebBrowser& browser) {
        QObject::connect(&browser, &TWebBrowser::OnDocumentComplete,
                         [this, &browser](QObject* sender, const void*, const QVariant& url) {
                             EXPECT_EQ(sender, &browser);
                             const HtmlDocument* document = browser.Document();
                             completions.push_back({url.toString(), browser.ReadyState(),
                                                    document && document->body()
                                                        ? document->body()->outerHTML()
                                                        : QString()});
                         });
        QObject::connect(&browser, &TWebBrowser::OnStatusTextChange,
                         [this](QObject*, const QString& text) { statuses << text; });
    }

    std::vector<Completion> completions;
    QStringList statuses;
};

// The wait of the upload road, with a bound so that a broken engine fails instead of hanging.
inline bool WaitForInteractive(const TWebBrowser& browser) {
    return PumpUntil([&] { return browser.ReadyState() >= 3; });
}

// Navigates (or posts) and waits until that navigation has completed.
template <typename Start> bool Complete(TWebBrowser& browser, Probe& probe, Start start) {
    const size_t before = probe.completions.size();
    start();
    return PumpUntil(
        [&] { return probe.completions.size() > before && browser.ReadyState() == 4; });
}

inline bool Load(TWebBrowser& browser, Probe& probe, const QString& url) {
    return Complete(browser, probe, [&] { browser.Navigate(url); });
}

inline QString Body(const TWebBrowser& browser) {
    return browser.Document()->body()->outerHTML();
}

// The engine's settings as a test gives them: short periods, a test's certificate if any.
inline TransferSettings
BrowsingSettings(std::chrono::milliseconds connect = std::chrono::seconds(10),
                 std::chrono::milliseconds idle = std::chrono::seconds(10),
                 const QString& authorities = {}) {
    TransferSettings settings;
    settings.userAgent = "OrvantaUploader/1.0";
    settings.connectTimeout = connect;
    settings.idleTimeout = idle;
    settings.certificateAuthorities = authorities;
    return settings;
}

} // namespace orvanta
