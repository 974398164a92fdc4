#pragma once

#include "html_document.h"
#include "navigation_failure.h"
#include "request_body.h"
#include "transfer_client.h"

#include <QObject>
#include <QVariant>
#include <memory>
#include <optional>

namespace orvanta {

// The browser control the upload road drives: it loads pages over HTTP (through the program's
// one client, so plain http, https and a proxy take the same road), parses them into a DOM and
// reports progress through ready states and events. It renders nothing and runs no scripts. The
// window holds it as its hidden control.
//
// Each navigation goes 1 (loading), 3 (document parsed), then OnDocumentComplete, queued so that a
// loop pumping events until state 3 returns before the handler runs, then 4. Every navigation
// that is not cancelled completes once: a failure on the network (refused, timed out, cut short,
// a flood of header lines, a redirect elsewhere than the web, a page over 16 MiB) shows a small
// error page and a reason that names the address. A new navigation cancels one still loading; a
// page already parsed still completes, but the ready state then belongs to the new navigation.
class TWebBrowser : public QObject {
    Q_OBJECT
public:
    // Every request carries the settings' User-Agent; cookies live as long as the engine.
    explicit TWebBrowser(TransferSettings settings, QObject* parent = nullptr);
    ~TWebBrowser() override;

    void Navigate(const QString& url); // no scheme -> http://
    // The flags are accepted; the one meaning we honour, "no cache", always holds.
    void Navigate2(const QString& url, int flags);
    // Posts exactly the bytes of postData (files among them read while they are sent), with
    // each CR LF separated "Name: value" line of headers as a request header.
    void Navigate2(const QString& url, int flags, RequestBody postData, const QString& headers);

    int ReadyState() const { return readyState_; }
    const HtmlDocument* Document() const { return document_.get(); } // none before the first
    QString LocationURL() const { return location_; }
    // Why the last completed navigation failed on the network or timed out (our error document
    // was shown); none when it showed a server's answer or a page of our own.
    const std::optional<NavigationFailure>& LastFailure() const { return failure_; }
    // The status and reason phrase of the server's answer the last completed navigation showed;
    // 0 and empty for our own pages (about:blank, the error page).
    int LastStatus() const { return head_.status; }
    QString LastReasonPhrase() const { return QString::fromLatin1(head_.reason); }
    // The head of that answer (status 0 for our own pages): what a shell that tries again asks.
    const AnswerHead& LastAnswerHead() const { return head_; }
    // Request body bytes of the navigation loading now that went out, of its length.
    uint64_t PostedBytes() const { return posted_; }
    uint64_t PostLength() const { return postLength_; }

signals:
    void OnDocumentComplete(QObject* sender, const void* pDisp, const QVariant& URL);
    void OnStatusTextChange(QObject* sender, const QString& text);

private:
    // What a navigation shows once its answer is in (or it failed).
    struct Loaded {
        QByteArray body;
        QString contentType;
        QString location;
        AnswerHead head;
        std::optional<NavigationFailure> failure;
    };

    void begin(const QString& address, std::optional<RequestBody> postData, const QString& headers);
    void cancelLoading();
    void connectionMade();
    void transferFinished();
    void queueDocument(Loaded loaded);
    void showDocument(const Loaded& loaded);
    void completeDocument(quint64 navigation, const QString& location);
    void queueStatus(const QString& text);

    TransferClient client_;
    quint64 navigation_ = 0; // counts navigations; queued work of an older one checks it
    std::unique_ptr<Transfer> transfer_; // the page being loaded, if any
    QString requestedAddress_;
    bool connected_ = false;
    uint64_t posted_ = 0;
    uint64_t postLength_ = 0;

    int readyState_ = 0;
    std::unique_ptr<HtmlDocument> document_;
    QString location_;
    std::optional<NavigationFailure> failure_;
    AnswerHead head_;
};

} // namespace orvanta
