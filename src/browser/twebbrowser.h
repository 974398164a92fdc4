#pragma once

#include "browser_timeouts.h"
#include "html_document.h"
#include "navigation_failure.h"
#include "raw_http_post.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <memory>

// The browser control the upload road drives: it loads pages over HTTP, parses them into a DOM
// and reports progress through ready states and events. It renders nothing and runs no scripts.
//
// Each navigation goes 1 (loading), 3 (document parsed), then OnDocumentComplete, queued so that a
// loop pumping events until state 3 returns before the handler runs, then 4. Every navigation
// that is not cancelled completes once: a network failure or time-out shows a small error page.
// A new navigation cancels one still loading; a page already parsed still completes, but the
// ready state then belongs to the new navigation.
class TWebBrowser : public QWidget {
    Q_OBJECT
public:
    explicit TWebBrowser(QWidget* parent = nullptr, BrowserTimeouts timeouts = {});
    ~TWebBrowser() override;

    void Navigate(const QString& url); // no scheme -> http://
    // The flags are accepted; the one meaning we honour, "no cache", always holds.
    void Navigate2(const QString& url, int flags);
    // Posts exactly the bytes of postData, with each CR LF separated "Name: value" line of
    // headers as a request header.
    void Navigate2(const QString& url, int flags, const QByteArray& postData,
                   const QString& headers);

    int ReadyState() const { return readyState_; }
    const HtmlDocument* Document() const { return document_.get(); } // none before the first
    QString LocationURL() const { return location_; }
    // Whether the last completed navigation failed on the network or timed out (our error
    // document was shown), and why, in words a person understands, naming the address.
    bool LastNavigationFailed() const { return !failureReason_.isEmpty(); }
    QString LastFailureReason() const { return failureReason_; }

signals:
    void OnDocumentComplete(QObject* sender, const void* pDisp, const QVariant& URL);
    void OnStatusTextChange(QObject* sender, const QString& text);

private:
    struct ReplyDeleter {
        void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
    };
    using Reply = std::unique_ptr<QNetworkReply, ReplyDeleter>;

    void begin(const QString& address, const QByteArray* postData, const QString& headers);
    void request(const QUrl& url, const QByteArray* postData, const QString& headers);
    void startFastPost(const QUrl& url, const QByteArray& postData, const QString& headers);
    void cancelLoading();
    void connectionMade();
    void connectTimedOut();
    void replyFinished();
    void fastPostFinished();
    void failNavigation(QNetworkReply::NetworkError error, const QString& errorString);
    void queueDocument(QByteArray body, QString contentType, QString location,
                       QString failureReason);
    void showDocument(const QByteArray& body, const QString& contentType, const QString& location,
                      const QString& failureReason);
    void completeDocument(quint64 navigation, const QString& location);
    void queueStatus(const QString& text);

    BrowserTimeouts timeouts_;
    QNetworkAccessManager manager_;
    QTimer connectTimer_;

    quint64 navigation_ = 0; // counts navigations; queued work of an older one checks it
    Reply reply_;            // the page being loaded, if any
    // A POST to a plain http address without a proxy goes out on our own connection instead;
    // the post data and header lines are kept for a redirect that repeats the POST.
    std::unique_ptr<RawHttpPost> fastPost_;
    QByteArray postData_;
    QString postHeaders_;
    int redirectsLeft_ = 0;
    QString requestedAddress_;
    bool connected_ = false;
    NavigationTimeout timeout_ = NavigationTimeout::None;

    int readyState_ = 0;
    std::unique_ptr<HtmlDocument> document_;
    QString location_;
    QString failureReason_;
};
