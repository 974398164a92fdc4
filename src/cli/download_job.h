#pragma once

#include "background_sha256.h"
#include "hashcode_input.h"
#include "kept_part_file.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace orvanta {
class Transfer;
class TransferClient;
} // namespace orvanta

// One file of a hashcode fetched into the download folder, once: into a part file beside the
// target that a later run continues (a range request validated by If-Range and the ETag), checked
// against the answer's Repr-Digest, then put in place of the target. Runs on the event loop.
class DownloadJob {
public:
    enum class State { Waiting, Running, Placed, Failed, Interrupted };

    // onFetched: the transfer is over and the file is being placed (checked, renamed), which
    // needs no connection; onEnded: the job has ended. Either may come inside start().
    DownloadJob(orvanta::TransferClient& client, HashcodeEntry entry, const QString& folder,
                std::function<void(DownloadJob&)> onFetched,
                std::function<void(DownloadJob&)> onEnded);
    ~DownloadJob();
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    void start();
    // Stops at once; what was received stays in the part file for the next run.
    void interrupt();

    State state() const { return state_; }
    // Its bytes are all in and it is being placed, or it was.
    bool fetched() const { return fetched_; }
    // The decoded name as a terminal shows it.
    const QByteArray& shownName() const { return shownName_; }
    // The target's full path; empty when the name names no file.
    const QString& target() const { return target_; }
    // Why it failed, in words that follow "NAME: ".
    const QByteArray& reason() const { return reason_; }
    // Bytes of the file at hand (a resumed part's included), and the file's size once known.
    uint64_t bytesHeld() const;
    std::optional<uint64_t> fileSize() const { return fileSize_; }
    // Bytes this run fetched.
    uint64_t bytesFetched() const { return fetchedBytes_; }

private:
    void request(uint64_t from, const QByteArray& validator);
    void onHead();
    void onBytes();
    void onFinished();
    void transferEnded();
    void endUnsatisfied();
    void startPlacing();
    void beginWhole();
    void beginResumed();
    void startOver();
    struct Placement {
        enum Outcome { Placed, Mismatch, Failed } outcome = Failed;
        QByteArray error;
    };
    // On the placing thread: the digest checked, the part file renamed.
    Placement place();
    // Back on the loop's thread.
    void placed();
    void end(State state, const QByteArray& reason = {});
    void failKeepingPart(const QByteArray& reason, State state = State::Failed);
    void failDroppingPart(const QByteArray& reason);

    orvanta::TransferClient& client_;
    const HashcodeEntry entry_;
    std::function<void(DownloadJob&)> onFetched_;
    std::function<void(DownloadJob&)> onEnded_;
    QByteArray shownName_;
    QString target_;
    QString resumePath_;
    KeptPartFile part_;
    std::unique_ptr<orvanta::Transfer> transfer_;
    std::unique_ptr<BackgroundSha256> hash_;
    BackgroundSha256::Piece piece_; // what is read from the transfer, written and hashed
    // While a file is placed: the thread, what it found, and where its word comes back.
    std::thread placing_;
    Placement placement_;
    QObject context_;

    State state_ = State::Waiting;
    QByteArray reason_;
    uint64_t from_ = 0;
    bool startedOver_ = false;
    // A validator is on record: the part file can be continued by a later run.
    bool resumable_ = false;
    QByteArray expectedSha256_;
    std::optional<uint64_t> fileSize_;
    uint64_t fetchedBytes_ = 0;
    bool fetched_ = false;
};
