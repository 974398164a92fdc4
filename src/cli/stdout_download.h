#pragma once

#include "console.h"
#include "exit_status.h"
#include "hashcode_input.h"
#include "progress_display.h"
#include "retry_policy.h"
#include "sha256_hash.h"
#include "transfer.h"
#include "transfer_client.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <optional>

namespace orvanta {

// One file of a hashcode streamed to standard output as it arrives, for a pipe. Nothing is kept on
// disk, so nothing can be resumed: a try is repeated only while no byte was written. The bytes are
// checked against the service's Repr-Digest at the end; by then they are out, so a mismatch is an
// error after them. A reader that stops early (a closed pipe) ends the run without a word.
class StdoutDownload {
public:
    // progress: lines and a summary on standard error, when that is a terminal.
    StdoutDownload(const Console& console, TransferSettings settings, CheckedEntry file,
                   RetryPolicy retry, bool progress);

    // Runs the event loop until the file is out, has failed, or the run was interrupted.
    ExitStatus run();
    void interrupt();

private:
    void start();
    void onHead();
    void onBytes();
    void ended();
    void retryLater(const QByteArray& reason, std::chrono::milliseconds delay);
    void fail(const QByteArray& reason);
    void finish(ExitStatus status);
    void redraw();

    const Console& console_;
    const CheckedEntry file_;
    const QByteArray shownName_;
    const RetryPolicy retry_;
    TransferClient client_;
    std::unique_ptr<Transfer> transfer_;
    std::optional<Sha256Hash> hash_;
    QByteArray expectedSha256_;
    std::optional<uint64_t> size_;     // as shown: announced, if not promised
    std::optional<uint64_t> promised_; // what the bytes are held to
    uint64_t written_ = 0;
    int retries_ = 0;
    QElapsedTimer firstTry_;
    QTimer retryTimer_;
    ProgressDisplay display_;
    const bool progress_;
    QTimer redrawTimer_;
    QEventLoop loop_;
    ExitStatus status_ = ExitStatus::SomeFailed;
};

} // namespace orvanta
