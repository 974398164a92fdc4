#include "fetch_to_file.h"

#include "content_length.h"
#include "download_texts.h"
#include "fetchable_url.h"
#include "part_file.h"
#include "read_pump.h"

#include <QCoreApplication>
#include <algorithm>
#include <optional>

namespace orvanta {

namespace {

// At most this many bytes per read: the display counts in these steps.
constexpr size_t kReadSize = 1025;

bool IsSuccess(int status) {
    return status >= 200 && status < 300;
}

std::optional<std::string> LengthField(const AnswerHead& head) {
    const std::optional<QByteArray> field = head.field("Content-Length");
    return field ? std::optional<std::string>(field->toStdString()) : std::nullopt;
}

QString AnsweredReason(const AnswerHead& head) {
    QString status = QString::number(head.status);
    if (!head.reason.isEmpty())
        status += u' ' + QString::fromLatin1(head.reason);
    return QString::fromUtf8(StatusReason).arg(status);
}

QString FailureReason(const TransferFailure& failure) {
    switch (failure.kind) {
    case FailureKind::NotWebAddress:
        return QString::fromUtf8(NotWebReason);
    case FailureKind::Closed:
        return QString::fromUtf8(CutReason);
    default:
        return failure.cause;
    }
}

// Ends the fetch's display however the call is left.
class Ending {
public:
    explicit Ending(const FetchProgress& progress) : progress_(progress) {}
    ~Ending() {
        if (progress_.ended)
            progress_.ended();
        QCoreApplication::processEvents(); // other handlers may run
    }

private:
    const FetchProgress& progress_;
};

} // namespace

FetchResult FetchToFile(TransferClient& client, const std::string& link, const QString& target,
                        const FetchProgress& progress) {
    if (progress.connecting)
        progress.connecting();
    QCoreApplication::processEvents(); // draws the caption before the connect; handlers may run

    const std::optional<QUrl> address = FetchableUrl(link);
    if (!address) {
        const Ending ending(progress);
        return {false, QString::fromUtf8(NotWebReason)};
    }
    TransferRequest request;
    request.url = *address;
    const std::unique_ptr<Transfer> transfer = client.start(request, BodyDelivery::Stream);
    transfer->waitForHead(); // other handlers may run
    if (!transfer->headReady()) {
        const Ending ending(progress);
        return {false, FailureReason(*transfer->failure())};
    }

    // A gauge that refuses the total ends the call here, and the label keeps its caption.
    if (progress.answered)
        progress.answered(DisplayTotal(LengthField(transfer->head())));

    std::optional<PartFile> body;
    const bool success = IsSuccess(transfer->head().status);
    {
        const Ending ending(progress);
        ReadPump pump;
        uint64_t received = 0;
        size_t chunk = 0;
        do {
            transfer->waitForBytes(); // other handlers may run
            const QByteArrayView read = transfer->peek().first(
                qsizetype(std::min<size_t>(kReadSize, transfer->available())));
            chunk = size_t(read.size());
            // An error status's page is counted but is not the file.
            if (chunk > 0 && success) {
                if (!body)
                    body.emplace(target);
                body->append(read.data(), chunk);
            }
            transfer->consume(chunk);
            received += chunk;
            if (progress.read)
                progress.read(received, chunk);
            pump.afterRead(); // other handlers may run
        } while (chunk > 0);
    }
    if (const std::optional<TransferFailure>& failure = transfer->failure())
        return {false, FailureReason(*failure)};
    if (!success)
        return {false, AnsweredReason(transfer->head())};
    if (!body)
        body.emplace(target); // an empty file is a file too
    body->commit();
    return {true, {}};
}

} // namespace orvanta
