#include "raw_http_post.h"

#include "navigation_request.h"

#include <QNetworkProxy>
#include <algorithm>

namespace {

constexpr int kHttpPort = 80;
// Large enough that a 64 MiB body is handed over in 16 writes, small enough that the socket's
// buffer never holds more than two of them.
constexpr qsizetype kSliceBytes = 4 * 1024 * 1024;
constexpr char kAccept[] = "text/html,*/*;q=0.8";

// The fields that frame the request are ours alone: a second one would make it ambiguous.
bool IsFramingField(QByteArrayView name) {
    for (const char* ours : {"Host", "Content-Length", "Transfer-Encoding", "Connection"}) {
        if (IsSameHeaderName(name, ours))
            return true;
    }
    return false;
}

// A value that cannot end the line early or smuggle in a field of its own.
bool IsFieldValue(QByteArrayView value) {
    for (char c : value) {
        if ((uchar(c) < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

bool HasField(const RawHttpPost::Fields& fields, QByteArrayView name) {
    return std::any_of(fields.begin(), fields.end(),
                       [name](const auto& field) { return IsSameHeaderName(field.first, name); });
}

QByteArray HostField(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() >= 0 && url.port() != kHttpPort)
        host += ':' + QByteArray::number(url.port());
    return host;
}

QByteArray RequestHead(const QUrl& url, qint64 length, const RawHttpPost::Fields& fields,
                       const QByteArray& cookie) {
    QByteArray target =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray head = "POST " + target + " HTTP/1.1\r\nHost: " + HostField(url) + "\r\n";
    for (const auto& [name, value] : fields) {
        if (!IsFramingField(name) && IsFieldValue(value))
            head += name + ": " + value + "\r\n";
    }
    if (!cookie.isEmpty() && !HasField(fields, "Cookie"))
        head += "Cookie: " + cookie + "\r\n";
    if (!HasField(fields, "Accept"))
        head += QByteArray("Accept: ") + kAccept + "\r\n";
    return head + "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
}

QNetworkReply::NetworkError NetworkErrorOf(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

RawHttpPost::RawHttpPost(QUrl url, QByteArray body, const Fields& fields, const QByteArray& cookie,
                         BrowserTimeouts timeouts)
    : url_(std::move(url)), body_(std::move(body)),
      requestHead_(RequestHead(url_, body_.size(), fields, cookie)), timeouts_(timeouts) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &RawHttpPost::timedOut);
    connect(&socket_, &QTcpSocket::connected, this, &RawHttpPost::socketConnected);
    connect(&socket_, &QTcpSocket::bytesWritten, this, &RawHttpPost::socketBytesWritten);
    connect(&socket_, &QTcpSocket::readyRead, this, &RawHttpPost::socketReadyRead);
    connect(&socket_, &QTcpSocket::disconnected, this, &RawHttpPost::socketDisconnected);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &RawHttpPost::socketError);
}

void RawHttpPost::start() {
    socket_.setProxy(QNetworkProxy::NoProxy); // the caller found that none applies
    timer_.start(timeouts_.connect);
    socket_.connectToHost(url_.host(), quint16(url_.port(kHttpPort)));
}

void RawHttpPost::socketConnected() {
    connected_ = true;
    timer_.start(timeouts_.idle);
    emit connected();
    socket_.write(requestHead_);
    writeSlices();
}

void RawHttpPost::socketBytesWritten() {
    timer_.start(timeouts_.idle);
    writeSlices();
}

// The next slice goes in once the socket's buffer has drained below one, so that it never runs
// dry while two slices at most are queued.
void RawHttpPost::writeSlices() {
    while (sent_ < body_.size() && socket_.bytesToWrite() < kSliceBytes) {
        const qsizetype size = std::min(kSliceBytes, body_.size() - sent_);
        socket_.write(QByteArray::fromRawData(body_.constData() + sent_, size));
        sent_ += size;
    }
}

void RawHttpPost::socketReadyRead() {
    timer_.start(timeouts_.idle);
    readAvailable();
}

// An answer may be whole before the body has gone out (a server refusing the upload): it ends
// the transfer all the same.
void RawHttpPost::readAvailable() {
    if (finished_ || socket_.bytesAvailable() == 0)
        return;
    endsTransfer(reader_.feed(socket_.readAll()));
}

bool RawHttpPost::endsTransfer(ResponseReader::State state) {
    switch (state) {
    case ResponseReader::State::Complete:
        finish(std::nullopt);
        return true;
    case ResponseReader::State::Malformed:
        finish(TransferFailure{QNetworkReply::ProtocolFailure, {}});
        return true;
    case ResponseReader::State::More:
    case ResponseReader::State::Cut:
        break;
    }
    return false;
}

void RawHttpPost::socketDisconnected() {
    readAvailable();
    finishAtClose();
}

void RawHttpPost::socketError(QAbstractSocket::SocketError error) {
    // What arrived before the connection ended may still make the answer whole.
    readAvailable();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        finishAtClose();
        return;
    }
    if (!finished_)
        finish(TransferFailure{NetworkErrorOf(error), socket_.errorString()});
}

void RawHttpPost::finishAtClose() {
    if (finished_)
        return;
    if (!endsTransfer(reader_.closed()))
        finish(TransferFailure{QNetworkReply::RemoteHostClosedError, socket_.errorString()});
}

void RawHttpPost::timedOut() {
    finish(TransferFailure{QNetworkReply::TimeoutError,
                           {},
                           connected_ ? NavigationTimeout::Idle : NavigationTimeout::Connect});
}

void RawHttpPost::finish(std::optional<TransferFailure> failure) {
    finished_ = true;
    failure_ = std::move(failure);
    timer_.stop();
    socket_.disconnect(this);
    socket_.abort();
    body_ = QByteArray(); // the caller's array is not held a moment longer than the transfer
    QMetaObject::invokeMethod(
        this, [this] { emit finished(); }, Qt::QueuedConnection);
}
