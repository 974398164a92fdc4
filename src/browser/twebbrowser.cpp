#include "twebbrowser.h"

#include "browser_texts.h"
#include "navigation_request.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>

namespace {

constexpr int kStateLoading = 1;
constexpr int kStateInteractive = 3;
constexpr int kStateComplete = 4;

constexpr int kMaxRedirects = 50; // as many as the manager follows

const QString kBlankAddress = QStringLiteral("about:blank");
const QString kHtmlType = QStringLiteral("text/html; charset=utf-8");

// The proxy settings of the system, for this engine's requests only.
class SystemProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return systemProxyForQuery(query);
    }
};

bool IsWebAddress(const QUrl& url) {
    return (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

// Whether a POST may go out on a connection of our own: plain http, and no proxy on the way.
bool GoesDirect(const QUrl& url) {
    if (url.scheme() != u"http")
        return false;
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    QNetworkProxy proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies[0];
    if (proxy.type() == QNetworkProxy::DefaultProxy)
        proxy = QNetworkProxy::applicationProxy();
    return proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy;
}

QByteArray CookieField(const QList<QNetworkCookie>& cookies) {
    QByteArrayList pairs;
    for (const QNetworkCookie& cookie : cookies)
        pairs << cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
    return pairs.join("; ");
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// As browsers do: 307 and 308 send the POST again, the others fetch the new address.
bool RepeatsThePost(int status) {
    return status == 307 || status == 308;
}

QString Shown(const QUrl& url) {
    return url.toString(QUrl::RemovePassword);
}

QString HostShown(const QUrl& url) {
    return url.port() < 0 ? url.host() : url.host() + u':' + QString::number(url.port());
}

// Whether the reply carries the server's own page: any HTTP answer, error statuses included,
// that arrived whole. A failure on the way (refused, cut short, timed out) does not.
bool IsServerPage(const QNetworkReply& reply) {
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const QNetworkReply::NetworkError error = reply.error();
    const bool transportError =
        (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
        error == QNetworkReply::ProtocolFailure;
    return !transportError;
}

} // namespace

TWebBrowser::TWebBrowser(QWidget* parent, BrowserTimeouts timeouts)
    : QWidget(parent), timeouts_(timeouts) {
    // The manager keeps cookies in memory (its default jar) and has no cache to write to.
    manager_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    manager_.setProxyFactory(new SystemProxyFactory);
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, &TWebBrowser::connectTimedOut);
}

TWebBrowser::~TWebBrowser() {
    cancelLoading();
}

void TWebBrowser::Navigate(const QString& url) {
    begin(url, nullptr, {});
}

void TWebBrowser::Navigate2(const QString& url, int /*flags*/) {
    begin(url, nullptr, {});
}

void TWebBrowser::Navigate2(const QString& url, int /*flags*/, const QByteArray& postData,
                            const QString& headers) {
    begin(url, &postData, headers);
}

void TWebBrowser::begin(const QString& address, const QByteArray* postData,
                        const QString& headers) {
    cancelLoading();
    ++navigation_;
    readyState_ = kStateLoading;
    timeout_ = NavigationTimeout::None;
    connected_ = false;

    const QUrl url(AddressWithScheme(address));
    if (url.toString() == kBlankAddress) {
        queueDocument({}, kHtmlType, kBlankAddress, {});
        return;
    }
    requestedAddress_ = url.isValid() ? Shown(url) : address;
    // Nothing but the web: a file: or data: address would load something no server sent.
    if (!IsWebAddress(url)) {
        const QString reason =
            browser_texts::kFailure.arg(requestedAddress_, browser_texts::kCauseNotWebAddress);
        queueDocument(ErrorPageHtml(reason), kHtmlType, requestedAddress_, reason);
        return;
    }
    queueStatus(browser_texts::kStatusConnecting.arg(HostShown(url)));
    redirectsLeft_ = kMaxRedirects;
    request(url, postData, headers);
}

void TWebBrowser::request(const QUrl& url, const QByteArray* postData, const QString& headers) {
    if (postData && GoesDirect(url)) {
        startFastPost(url, *postData, headers);
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(int(timeouts_.idle.count()));
    for (const auto& [name, value] : HeaderLines(headers))
        request.setRawHeader(name, value);
    // post() shares the array rather than copying it: a large upload stays in memory once.
    reply_.reset(postData ? manager_.post(request, *postData) : manager_.get(request));

    QNetworkReply* reply = reply_.get();
    connect(reply, &QNetworkReply::requestSent, this, &TWebBrowser::connectionMade);
    connect(reply, &QNetworkReply::metaDataChanged, this, &TWebBrowser::connectionMade);
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        if (sent > 0)
            connectionMade();
    });
    connect(reply, &QNetworkReply::finished, this, &TWebBrowser::replyFinished);
    connectTimer_.start(timeouts_.connect);
}

void TWebBrowser::startFastPost(const QUrl& url, const QByteArray& postData,
                                const QString& headers) {
    postData_ = postData; // shared, not copied
    postHeaders_ = headers;
    fastPost_ = std::make_unique<RawHttpPost>(url, postData_, HeaderLines(headers),
                                              CookieField(manager_.cookieJar()->cookiesForUrl(url)),
                                              timeouts_);
    connect(fastPost_.get(), &RawHttpPost::connected, this, &TWebBrowser::connectionMade);
    connect(fastPost_.get(), &RawHttpPost::finished, this, &TWebBrowser::fastPostFinished);
    fastPost_->start();
}

void TWebBrowser::cancelLoading() {
    connectTimer_.stop();
    fastPost_.reset(); // closes its connection; its queued completion goes with it
    postData_ = QByteArray();
    postHeaders_.clear();
    if (!reply_)
        return;
    // Disconnected first: the aborted reply must not finish the navigation.
    reply_->disconnect(this);
    reply_->abort();
    reply_.reset();
}

void TWebBrowser::connectionMade() {
    connectTimer_.stop();
    if (connected_)
        return;
    connected_ = true;
    queueStatus(browser_texts::kStatusOpening.arg(requestedAddress_));
}

void TWebBrowser::connectTimedOut() {
    timeout_ = NavigationTimeout::Connect;
    reply_->abort(); // finishes the reply, and with it the navigation
}

void TWebBrowser::replyFinished() {
    connectTimer_.stop();
    const Reply reply = std::move(reply_);
    if (IsServerPage(*reply)) {
        queueDocument(reply->readAll(),
                      reply->header(QNetworkRequest::ContentTypeHeader).toString(),
                      Shown(reply->url()), {});
        return;
    }
    // The manager ends a transfer that stays idle too long by cancelling it; only ours are
    // cancelled otherwise, and those are disconnected first.
    if (timeout_ == NavigationTimeout::None &&
        (reply->error() == QNetworkReply::OperationCanceledError ||
         reply->error() == QNetworkReply::TimeoutError))
        timeout_ = NavigationTimeout::Idle;
    failNavigation(reply->error(), reply->errorString());
}

void TWebBrowser::fastPostFinished() {
    // Deleting the post here is safe: it emits this from a queued call and does nothing after.
    const std::unique_ptr<RawHttpPost> post = std::move(fastPost_);
    const QByteArray postData = std::exchange(postData_, QByteArray());
    const QString headers = std::exchange(postHeaders_, QString());
    if (const std::optional<TransferFailure>& failure = post->failure()) {
        timeout_ = failure->timeout;
        failNavigation(failure->error, failure->errorString);
        return;
    }
    const ResponseHead& head = post->head();
    for (const QByteArray& value : head.fieldValues("Set-Cookie"))
        manager_.cookieJar()->setCookiesFromUrl(QNetworkCookie::parseCookies(value), post->url());
    const std::optional<QByteArray> location = head.field("Location");
    if (IsRedirect(head.status) && location) {
        const QUrl target = post->url().resolved(QUrl::fromEncoded(*location));
        if (--redirectsLeft_ < 0)
            failNavigation(QNetworkReply::TooManyRedirectsError, {});
        else if (!IsWebAddress(target))
            failNavigation(QNetworkReply::ProtocolUnknownError,
                           browser_texts::kCauseRedirectNotWeb);
        else if (RepeatsThePost(head.status))
            request(target, &postData, headers);
        else
            request(target, nullptr, {});
        return;
    }
    queueDocument(post->takeBody(), QString::fromLatin1(head.field("Content-Type").value_or("")),
                  Shown(post->url()), {});
}

void TWebBrowser::failNavigation(QNetworkReply::NetworkError error, const QString& errorString) {
    const auto limit = timeout_ == NavigationTimeout::Connect ? timeouts_.connect : timeouts_.idle;
    const QString reason =
        NavigationFailureReason(requestedAddress_, error, errorString, timeout_, limit);
    queueDocument(ErrorPageHtml(reason), kHtmlType, requestedAddress_, reason);
}

// The document is shown from a queued call and completes from another queued from there: Qt
// delivers an event posted while it is delivering events only in a later pass, so the handler
// can never run in the pass that reached state 3.
void TWebBrowser::queueDocument(QByteArray body, QString contentType, QString location,
                                QString failureReason) {
    QMetaObject::invokeMethod(
        this,
        [this, navigation = navigation_, body = std::move(body),
         contentType = std::move(contentType), location = std::move(location),
         failureReason = std::move(failureReason)] {
            if (navigation == navigation_)
                showDocument(body, contentType, location, failureReason);
        },
        Qt::QueuedConnection);
}

void TWebBrowser::showDocument(const QByteArray& body, const QString& contentType,
                               const QString& location, const QString& failureReason) {
    document_ = ParseHtml(body, contentType);
    location_ = location;
    failureReason_ = failureReason;
    readyState_ = kStateInteractive;
    QMetaObject::invokeMethod(
        this,
        [this, navigation = navigation_, location] { completeDocument(navigation, location); },
        Qt::QueuedConnection);
}

void TWebBrowser::completeDocument(quint64 navigation, const QString& location) {
    emit OnDocumentComplete(this, this, QVariant(location));
    if (navigation != navigation_)
        return; // a newer navigation (perhaps started by the handler) owns the state now
    readyState_ = kStateComplete;
    emit OnStatusTextChange(this, browser_texts::kStatusDone);
}

void TWebBrowser::queueStatus(const QString& text) {
    QMetaObject::invokeMethod(
        this,
        [this, navigation = navigation_, text] {
            if (navigation == navigation_)
                emit OnStatusTextChange(this, text);
        },
        Qt::QueuedConnection);
}
