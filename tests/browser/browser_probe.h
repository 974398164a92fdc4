#pragma once

#include "twebbrowser.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <vector>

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
    QElapsedTimer clock;
    clock.start();
    while (browser.ReadyState() < 3) {
        if (clock.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

inline QString Body(const TWebBrowser& browser) {
    return browser.Document()->body()->outerHTML();
}
