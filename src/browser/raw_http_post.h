#pragma once

#include "browser_timeouts.h"
#include "http_response_reader.h"
#include "navigation_failure.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <optional>
#include <utility>
#include <vector>

// Why a transfer ended without an answer.
struct TransferFailure {
    QNetworkReply::NetworkError error;
    QString errorString;
    NavigationTimeout timeout = NavigationTimeout::None;
};

// One POST to a plain http address reached without a proxy, over a connection of its own on
// this thread. QtNetwork's HTTP thread pulls a body from the caller's thread 16 KiB at a time
// through queued signals; here the body goes to the socket in large slices of the caller's
// array, which is shared, never copied whole.
class RawHttpPost : public QObject {
    Q_OBJECT
public:
    using Fields = std::vector<std::pair<QByteArray, QByteArray>>;

    // `fields` are the caller's request header fields; `cookie` is the Cookie field's value
    // from the cookie jar, empty for none.
    RawHttpPost(QUrl url, QByteArray body, const Fields& fields, const QByteArray& cookie,
                BrowserTimeouts timeouts);

    void start();

    const QUrl& url() const { return url_; }
    // Once finished: the failure, if the answer did not arrive whole; else the answer.
    const std::optional<TransferFailure>& failure() const { return failure_; }
    const ResponseHead& head() const { return reader_.head(); }
    QByteArray takeBody() { return reader_.takeBody(); }

signals:
    void connected();
    // Always queued: never emitted from within start() or one of the socket's signals.
    void finished();

private:
    void socketConnected();
    void socketBytesWritten();
    void socketReadyRead();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError error);
    void timedOut();
    void writeSlices();
    void readAvailable();
    // Ends the transfer when the reader's state settles it: the answer is whole or malformed.
    bool endsTransfer(ResponseReader::State state);
    void finishAtClose();
    void finish(std::optional<TransferFailure> failure);

    QUrl url_;
    QByteArray body_; // shares the caller's array until the transfer ends
    QByteArray requestHead_;
    BrowserTimeouts timeouts_;
    qsizetype sent_ = 0;
    bool connected_ = false;
    bool finished_ = false;
    ResponseReader reader_;
    std::optional<TransferFailure> failure_;
    QTimer timer_; // the connect time-out, then the idle time-out
    // Declared after body_: its write buffer points into that array, so it must go first.
    QTcpSocket socket_;
};
