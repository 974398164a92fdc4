#include "fetch_to_file.h"

#include "content_length.h"
#include "download_failure.h"
#include "download_job.h"
#include "read_pump.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace orvanta {

namespace {

// At most this many bytes per read: the display counts in these steps.
constexpr uint64_t kReadSize = 1025;
// The window's road: one GET per fetch, nothing kept for a later one, and an answer that brings
// no file still counted as it arrives, so the caption and the gauge tell what came.
constexpr DownloadPolicy kWindowPolicy{DownloadPolicy::Unplaced::Removed,
                                       DownloadPolicy::RefusedBody::Counted};

std::optional<std::string> LengthField(const AnswerHead& head) {
    const std::optional<QByteArray> field = head.field("Content-Length");
    return field ? std::optional<std::string>(field->toStdString()) : std::nullopt;
}

// Handles the loop's events until the condition holds; the job's word comes through them.
template <typename Condition> void PumpUntil(const Condition& done) {
    if (done())
        return;
    QTimer ticker; // makes sure the wait looks again soon
    ticker.start(50);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // handlers may run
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

std::optional<DownloadFailure> Outcome(const DownloadJob& job) {
    const std::optional<DownloadFailure>& failure = job.failure();
    if (failure && failure->kind == DownloadFailureKind::File)
        throw DownloadError(failure->kind, failure->reason.toStdString());
    return failure;
}

} // namespace

std::optional<DownloadFailure> FetchToFile(TransferClient& client, const std::string& link,
                                           const QString& target, const FetchProgress& progress) {
    if (progress.connecting)
        progress.connecting();
    QCoreApplication::processEvents(); // draws the caption before the connect; handlers may run

    DownloadJob job(client, link, QDir::current().absoluteFilePath(target), kWindowPolicy, {}, {});
    job.start();
    const auto running = [&job] { return job.state() == DownloadJob::State::Running; };
    PumpUntil([&] { return job.head() || !running(); }); // other handlers may run
    if (!job.head()) {
        { const Ending ending(progress); }
        return Outcome(job);
    }

    // A gauge that refuses the total ends the call here, the label keeps its caption, and the job
    // goes with its part.
    if (progress.answered)
        progress.answered(DisplayTotal(LengthField(*job.head())));

    {
        const Ending ending(progress);
        ReadPump pump;
        uint64_t shown = 0;
        while (true) {
            // The job writes what arrives as it arrives; the display steps through it after.
            PumpUntil([&] { return job.bytesReceived() > shown || !job.answering(); });
            const uint64_t received = job.bytesReceived();
            if (received == shown && !job.answering())
                break;
            while (shown < received) {
                const size_t chunk = size_t(std::min(kReadSize, received - shown));
                shown += chunk;
                if (progress.read)
                    progress.read(shown, chunk);
                pump.afterRead(); // other handlers may run
            }
        }
        if (progress.read)
            progress.read(shown, 0);
        pump.afterRead(); // other handlers may run
    }
    // The digest is checked and the part placed off this thread.
    PumpUntil([&] { return !running(); }); // other handlers may run
    return Outcome(job);
}

} // namespace orvanta
