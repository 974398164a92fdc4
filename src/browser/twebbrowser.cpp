#include "twebbrowser.h"

#include "browser_texts.h"
#include "navigation_failure.h"
#include "navigation_request.h"

namespace orvanta {

namespace {

constexpr int kStateLoading = 1;
constexpr int kStateInteractive = 3;
constexpr int kStateComplete = 4;

const QString kBlankAddress = QStringLiteral("about:blank");
const QString kHtmlType = QStringLiteral("text/html; charset=utf-8");

QString HostShown(const QUrl& url) {
    return url.port() < 0 ? url.host() : url.host() + u':' + QString::number(url.port());
}

} // namespace

TWebBrowser::TWebBrowser(TransferSettings settings, QObject* parent)
    : QObject(parent), client_(std::move(settings)) {}

TWebBrowser::~TWebBrowser() = default;

void TWebBrowser::Navigate(const QString& url) {
    begin(url, std::nullopt, {});
}

void TWebBrowser::Navigate2(const QString& url, int /*flags*/) {
    begin(url, std::nullopt, {});
}

void TWebBrowser::Navigate2(const QString& url, int /*flags*/, RequestBody postData,
                            const QString& headers) {
    begin(url, std::move(postData), headers);
}

void TWebBrowser::begin(const QString& address, std::optional<RequestBody> postData,
                        const QString& headers) {
    cancelLoading();
    ++navigation_;
    readyState_ = kStateLoading;
    connected_ = false;
    posted_ = 0;
    postLength_ = postData ? postData->size() : 0;

    const QUrl url(AddressWithScheme(address));
    if (url.toString() == kBlankAddress) {
        Loaded blank;
        blank.contentType = kHtmlType;
        blank.location = kBlankAddress;
        queueDocument(std::move(blank));
        return;
    }
    requestedAddress_ = url.isValid() ? ShownAddress(url) : address;
    queueStatus(browser_texts::StatusConnecting.arg(HostShown(url)));

    TransferRequest request;
    request.url = url;
    request.headers = HeaderLines(headers);
    if (postData) {
        request.method = TransferRequest::Method::Post;
        request.body = std::move(*postData);
    }
    TransferHandlers handlers;
    handlers.onHead = [this] { connectionMade(); };
    handlers.onSent = [this](uint64_t sent, uint64_t) {
        posted_ = sent;
        connectionMade();
    };
    handlers.onFinished = [this] { transferFinished(); };
    transfer_ = client_.start(std::move(request), BodyDelivery::Page, std::move(handlers));
}

void TWebBrowser::cancelLoading() {
    transfer_.reset(); // cancels it: no handler of it runs after this
}

void TWebBrowser::connectionMade() {
    if (std::exchange(connected_, true))
        return;
    queueStatus(browser_texts::StatusOpening.arg(requestedAddress_));
}

// Any whole HTTP answer is the server's page, error statuses included; a failure on the way
// (refused, cut short, timed out, too large) shows our error page instead.
void TWebBrowser::transferFinished() {
    const std::unique_ptr<Transfer> transfer = std::move(transfer_);
    if (const std::optional<TransferFailure>& failure = transfer->failure()) {
        Loaded error;
        error.failure = FailedNavigation(requestedAddress_, *failure);
        error.body = ErrorPageHtml(error.failure->reason);
        error.contentType = kHtmlType;
        error.location = requestedAddress_;
        queueDocument(std::move(error));
        return;
    }
    const AnswerHead& head = transfer->head();
    Loaded page;
    page.body = transfer->takeBody();
    page.contentType = QString::fromLatin1(head.field("Content-Type").value_or(""));
    page.location = ShownAddress(head.url);
    page.head = head;
    queueDocument(std::move(page));
}

// The document is shown from a queued call and completes from another queued from there: Qt
// delivers an event posted while it is delivering events only in a later pass, so the handler
// can never run in the pass that reached state 3.
void TWebBrowser::queueDocument(Loaded loaded) {
    QMetaObject::invokeMethod(
        this,
        [this, navigation = navigation_, loaded = std::move(loaded)] {
            if (navigation == navigation_)
                showDocument(loaded);
        },
        Qt::QueuedConnection);
}

void TWebBrowser::showDocument(const Loaded& loaded) {
    document_ = ParseHtml(loaded.body, loaded.contentType);
    location_ = loaded.location;
    failure_ = loaded.failure;
    head_ = loaded.head;
    readyState_ = kStateInteractive;
    QMetaObject::invokeMethod(
        this,
        [this, navigation = navigation_, location = location_] {
            completeDocument(navigation, location);
        },
        Qt::QueuedConnection);
}

void TWebBrowser::completeDocument(quint64 navigation, const QString& location) {
    emit OnDocumentComplete(this, this, QVariant(location));
    if (navigation != navigation_)
        return; // a newer navigation (perhaps started by the handler) owns the state now
    readyState_ = kStateComplete;
    emit OnStatusTextChange(this, browser_texts::StatusDone);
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

} // namespace orvanta
