#include "http_get.h"

#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>

namespace {

// What the reply holds before the connection stops reading: this bounds the memory of a
// download of any size. The connection reads on only once the reader has emptied it, so it is
// large enough that waiting for the next bytes, however busy the machine, costs little beside
// reading it.
constexpr qint64 kReadBufferSize = 8 * 1024 * 1024;

// The proxy set-up of the system (its variables and settings), for this manager alone.
class SystemProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return systemProxyForQuery(query);
    }
};

QNetworkRequest GetRequest(const QUrl& url, const FetchOptions& options) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(options.agentName));
    // The file's bytes as the server holds them: nothing decoded on the way.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

} // namespace

HttpGet::HttpGet(const QUrl& url, const FetchOptions& options) : options_(options) {
    manager_.setProxyFactory(new SystemProxyFactory);
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, &watchdog_, [this] { onWatchdog(); });

    reply_.reset(manager_.get(GetRequest(url, options_)));
    reply_->setReadBufferSize(kReadBufferSize);
    QNetworkReply* reply = reply_.get();
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply,
                     [this] { watch(options_.connectTimeout, true); });
    const auto moved = [this] { watch(options_.idleTimeout, false); };
    QObject::connect(reply, &QNetworkReply::requestSent, reply, moved);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, moved);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, moved);
    QObject::connect(reply, &QNetworkReply::finished, reply, [this] { watchdog_.stop(); });
    watch(options_.connectTimeout, true);
}

HttpGet::~HttpGet() {
    if (!reply_->isFinished())
        reply_->abort();
}

void HttpGet::watch(std::chrono::milliseconds period, bool connecting) {
    connecting_ = connecting;
    watchdog_.start(period);
}

void HttpGet::onWatchdog() {
    // Bytes at hand mean the reader is behind (a box open in another handler): the peer is
    // not idle, so keep waiting.
    if (!connecting_ && reply_->bytesAvailable() > 0) {
        watchdog_.start(options_.idleTimeout);
        return;
    }
    timedOut_ = true;
    reply_->abort();
}

void HttpGet::waitForBody() {
    while (reply_->bytesAvailable() == 0 && !reply_->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // other handlers may run
}

void HttpGet::waitForAnswer() {
    // The headers of a redirect arrive too; the final answer is known by its first body byte.
    waitForBody();
}

int HttpGet::status() const {
    return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

std::optional<std::string> HttpGet::header(const char* name) const {
    if (!reply_->hasRawHeader(name))
        return std::nullopt;
    return reply_->rawHeader(name).toStdString();
}

size_t HttpGet::read(char* buffer, size_t size) {
    waitForBody();
    if (!reply_->isOpen()) // aborted
        return 0;
    const qint64 count = reply_->read(buffer, qint64(size));
    return count > 0 ? size_t(count) : 0;
}

bool HttpGet::endedCleanly() const {
    return reply_->isFinished() && reply_->error() == QNetworkReply::NoError && !timedOut_;
}
