#include "download_job.h"

#include "ascii_text.h"
#include "download_texts.h"
#include "error.h"
#include "fetchable_url.h"
#include "resume_record.h"
#include "transfer_client.h"

#include <QFile>

namespace orvanta {

namespace {

constexpr int kFirstServerError = 500;
// What ranges wrote is recorded about this often: a run killed outright fetches at most so much
// again.
constexpr std::chrono::milliseconds kRecordPeriod{1000};
// A part fetched as one answer gets its record when it is kept at an ending (a failure, a cut,
// Ctrl-C or a signal), and while the answer runs once it has run this long or brought this much:
// a file that comes at once costs no third file, and a run killed outright before then fetches
// at most so much again.
constexpr std::chrono::milliseconds kRecordAfter{1000};
constexpr uint64_t kRecordFrom = 8 * 1024 * 1024;
// A file's first bytes are hashed as they arrive, on the loop's thread, which waits for the
// network meanwhile: a small file's digest is ready with its last byte. The rest of a larger one
// is hashed on a thread of its own, read back from the part, so the loop's thread only writes
// (hashing there cost a 1 GiB download 40 % of its time).
constexpr uint64_t kHashedAsArriving = 2 * 1024 * 1024;
// As much as libcurl reads from the socket at once.
constexpr size_t kGathered = 256 * 1024;
// How long one answer runs before its rate tells whether ranges would pay.
constexpr std::chrono::milliseconds kSplitCheck{1000};

DownloadFailure Failure(DownloadFailureKind kind, const char* reason) {
    return {kind, QString::fromUtf8(reason), std::nullopt};
}

// Accept-Ranges names the bytes unit.
bool OffersRanges(const AnswerHead& head) {
    for (const QByteArray& field : head.fieldValues("Accept-Ranges"))
        for (const QByteArray& unit : field.split(','))
            if (SameIgnoringAsciiCase(unit.trimmed().toStdString(), "bytes"))
                return true;
    return false;
}

} // namespace

DownloadJob::DownloadJob(TransferClient& client, std::string link, const QString& target,
                         DownloadPolicy policy, std::function<void(DownloadJob&)> onFetched,
                         std::function<void(DownloadJob&)> onEnded)
    : client_(client), link_(std::move(link)), policy_(policy), onFetched_(std::move(onFetched)),
      onEnded_(std::move(onEnded)), part_(target) {
    splitTimer_.setSingleShot(true);
    splitTimer_.setInterval(kSplitCheck);
    QObject::connect(&splitTimer_, &QTimer::timeout, [this] { splitIfSlow(); });
    QObject::connect(&recordTimer_, &QTimer::timeout, [this] {
        try {
            writeRecord();
        } catch (const Error& error) {
            failOnFile(error.what());
        }
    });
}

DownloadJob::~DownloadJob() {
    if (placing_.joinable())
        placing_.join();
    if (state_ != State::Running || placement_.outcome == Placement::Placed)
        return;
    transfer_.reset();
    hash_.reset();
    if (!resumable_ || policy_.unplaced == DownloadPolicy::Unplaced::Removed) {
        dropPart();
    } else if ((ranged_ && !fetched_) || !recordOnDisk_) {
        if (ranged_)
            ranged_->stop();
        try {
            writeGathered();
            writeRecord();
        } catch (const Error&) {
            // A record written before claims less than is there: the next run fetches it again.
            // Without one, no run can tell what the part holds.
            if (!recordOnDisk_)
                dropPart();
        }
    }
}

void DownloadJob::start() {
    state_ = State::Running;
    const QByteArray link = QByteArray::fromStdString(link_);
    if (!FetchableUrl(link_))
        return end(State::Failed, Failure(DownloadFailureKind::NotWebLink, NotWebReason));
    if (policy_.unplaced == DownloadPolicy::Unplaced::Kept) {
        const std::optional<ResumeRecord> record = ReadResumeRecord(part_.recordPath());
        if (record && record->link == link) {
            PartFile::Resumed resumed = PartFile::Resumed::Unfit;
            try {
                resumed = part_.resume(record->written ? PartFile::Writes::AtOffsets
                                                       : PartFile::Writes::Appended);
            } catch (const Error& error) {
                return failOnFile(error.what());
            }
            if (resumed == PartFile::Resumed::Busy)
                return end(State::Failed, Failure(DownloadFailureKind::Busy, BusyReason));
            // A part that ranges wrote is as long as the file, whatever of it is written.
            if (resumed == PartFile::Resumed::Yes && record->written &&
                part_.size() == record->total) {
                promised_ = fileSize_ = record->total;
                expectedSha256_ = record->sha256;
                validator_ = record->validator;
                resumable_ = recordOnDisk_ = true;
                try {
                    return fetchRanges(*record->written, nullptr);
                } catch (const Error& error) {
                    return failOnFile(error.what());
                }
            }
            if (resumed == PartFile::Resumed::Yes && !record->written && part_.size() > 0) {
                promised_ = record->total;
                expectedSha256_ = record->sha256;
                validator_ = record->validator;
                resumable_ = recordOnDisk_ = true;
                return request(part_.size(), validator_);
            }
        }
    }
    // Whatever is left at the part's name is of no use; it goes once the answer brings a file.
    request(0, {});
}

void DownloadJob::refuse(const QString& reason) {
    state_ = State::Running;
    end(State::Failed, DownloadFailure{DownloadFailureKind::Skipped, reason, std::nullopt});
}

void DownloadJob::request(uint64_t from, const QByteArray& validator) {
    from_ = from;
    received_ = 0;
    head_.reset();
    refusal_.reset();
    TransferRequest request = FileRequest(*FetchableUrl(link_));
    if (from > 0)
        request.range = TransferRequest::Range{from, validator, std::nullopt};
    TransferHandlers handlers;
    handlers.onHead = [this] { onHead(); };
    handlers.onProgress = [this](uint64_t, std::optional<uint64_t>) { onBytes(); };
    handlers.onFinished = [this] { onFinished(); };
    transfer_ = client_.start(std::move(request), BodyDelivery::Stream, handlers);
}

void DownloadJob::onHead() {
    head_ = transfer_->head();
    const AnswerFit fit = FitAnswer(*head_, from_, promised_);
    try {
        switch (fit.kind) {
        case AnswerFit::Kind::Whole:
            return beginWhole(fit);
        case AnswerFit::Kind::Rest:
            return beginRest(fit);
        case AnswerFit::Kind::PartWhole:
            return placeWholePart(fit);
        case AnswerFit::Kind::StartOver:
            return startOver();
        case AnswerFit::Kind::Refused:
            return beginRefused(fit);
        }
    } catch (const Error& error) {
        failOnFile(error.what());
    }
}

void DownloadJob::beginWhole(const AnswerFit& fit) {
    // Whatever the part held (the server ignored the range, or the file changed) is replaced.
    from_ = 0;
    if (part_.isOpen())
        dropPart();
    if (part_.create() == PartFile::Taken::Busy)
        return end(State::Failed, Failure(DownloadFailureKind::Busy, BusyReason));
    promised_ = fit.total;
    expectedSha256_ = fit.sha256;
    // A part is kept only where a later run can go on with it: a server that names no ranges
    // may well answer every one with the whole file.
    resumable_ = policy_.unplaced == DownloadPolicy::Unplaced::Kept && !fit.validator.isEmpty() &&
                 fit.total && OffersRanges(*head_);
    validator_ = fit.validator;
    // A record an earlier run left describes a part that is gone.
    QFile::remove(part_.recordPath());
    recordOnDisk_ = false;
    if (resumable_ && splits(fit) && !policy_.rangesBelowRate) {
        part_.reserve(*fit.total);
        fileSize_ = fit.total;
        return fetchRanges({}, std::move(transfer_));
    }
    if (resumable_ && splits(fit))
        splitTimer_.start();
    if (resumable_) {
        recordTimer_.setSingleShot(true);
        recordTimer_.start(kRecordAfter);
    }
    fileSize_ = fit.total ? fit.total : transfer_->announcedLength();
    hash_.reset();
    if (!expectedSha256_.isEmpty())
        arriving_.emplace();
    writeAsArriving();
}

void DownloadJob::beginRest(const AnswerFit& fit) {
    fileSize_ = fit.total;
    if (!fit.sha256.isEmpty())
        expectedSha256_ = fit.sha256;
    // The digest covers the whole file: the bytes of the earlier run count too.
    if (!expectedSha256_.isEmpty())
        hash_ = std::make_unique<BackgroundSha256>(part_.readDescriptor(), part_.size());
    // What is left comes as ranges by the rule of a new download, the part so far the first span.
    if (resumable_ && splits(fit) && !policy_.rangesBelowRate) {
        const uint64_t held = part_.size();
        part_.reserve(*promised_);
        ByteSpans written;
        written.add(0, held);
        return fetchRanges(std::move(written), std::move(transfer_));
    }
    if (resumable_ && splits(fit))
        splitTimer_.start();
    writeAsArriving();
}

// The body goes from libcurl's buffer into the part as it arrives, a socket's read at a time:
// the transfer holds no copy of it, and a small file is on disk as soon as its last byte came.
void DownloadJob::writeAsArriving() {
    gathered_.reserve(kGathered);
    transfer_->setSink([this](QByteArrayView bytes) {
        const size_t count = size_t(bytes.size());
        // More than the answer announced is no part of the file.
        if (promised_ && part_.size() + gathered_.size() + count > *promised_) {
            overlong_ = true;
            return false;
        }
        if (arriving_)
            arriving_->update(bytes.data(), count);
        try {
            const uint64_t held = part_.size();
            if (gathered_.size() + count > kGathered)
                writeGathered();
            // A whole socket read goes into the part from libcurl's buffer; smaller pieces (a
            // TLS record's 16 KiB) are gathered to one first.
            if (gathered_.empty() && count >= kGathered) {
                part_.append(bytes.data(), count);
            } else {
                gathered_.insert(gathered_.end(), bytes.data(), bytes.data() + count);
                if (gathered_.size() >= kGathered)
                    writeGathered();
            }
            if (part_.size() > held) {
                // The loop's thread may not come back to the job before the last byte: the
                // hash moves to its own thread from here, not from the next event.
                if (arriving_ && part_.size() > kHashedAsArriving)
                    hashInBackground();
                if (hash_)
                    hash_->grow(part_.size());
            }
        } catch (const Error& error) {
            writeFault_ = error.what();
            return false;
        }
        fetchedBytes_ += count;
        received_ += count;
        return true;
    });
}

void DownloadJob::beginRefused(const AnswerFit& fit) {
    // A server's trouble may pass: the part stays for the next run. Anything else says the file
    // is not to be had from this link.
    const bool drops = head_->status < kFirstServerError;
    DownloadFailure refused{DownloadFailureKind::Refused, fit.reason, std::nullopt};
    if (policy_.refusedBody == DownloadPolicy::RefusedBody::Dropped)
        return drops ? failDroppingPart(std::move(refused)) : failKeepingPart(std::move(refused));
    refusal_ = std::move(refused);
    refusalDropsPart_ = drops;
    onBytes();
}

void DownloadJob::placeWholePart(const AnswerFit& fit) {
    // The range starts at the end of the file the ETag names, and the part is as long as the
    // first answer promised: an earlier run ended after its last byte, before the file was placed.
    transfer_.reset();
    fileSize_ = fit.total;
    if (!expectedSha256_.isEmpty())
        hash_ = std::make_unique<BackgroundSha256>(part_.readDescriptor(), part_.size());
    startPlacing();
}

bool DownloadJob::splits(const AnswerFit& fit) const {
    // A 206 is itself word that ranges are served.
    return policy_.ranges > 1 && !oneAnswer_ &&
           *fit.total - from_ >= std::max(policy_.rangesFrom, 2 * RangedFetch::kSmallestStretch) &&
           (head_->status == 206 || OffersRanges(*head_));
}

void DownloadJob::writeGathered() {
    if (gathered_.empty())
        return;
    part_.append(gathered_.data(), gathered_.size());
    gathered_.clear();
}

// The thread reads the part from where the arriving bytes' digest has come to: all of them must
// be in it.
void DownloadJob::hashInBackground() {
    if (!arriving_)
        return;
    writeGathered();
    hash_ = std::make_unique<BackgroundSha256>(part_.readDescriptor(), std::move(*arriving_),
                                               part_.size());
    arriving_.reset();
}

void DownloadJob::splitIfSlow() {
    if (state_ != State::Running || !transfer_ || transfer_->finished() || ranged_ || fetched_ ||
        oneAnswer_)
        return;
    if (fetchedBytes_ >= *policy_.rangesBelowRate ||
        *promised_ - part_.size() - gathered_.size() < policy_.rangesFrom)
        return;
    try {
        // The bytes so far are the first ones; the answer goes on as the first range, its
        // bytes taken by the ranges from here on.
        transfer_->setSink(nullptr);
        writeGathered();
        hashInBackground();
        const uint64_t held = part_.size();
        part_.reserve(*promised_);
        ByteSpans written;
        written.add(0, held);
        fetchRanges(std::move(written), std::move(transfer_));
    } catch (const Error& error) {
        return failOnFile(error.what());
    }
    // Bytes that came while this ran are at hand, with no event to tell of them.
    QMetaObject::invokeMethod(
        &context_,
        [this] {
            if (ranged_)
                ranged_->firstMoved();
        },
        Qt::QueuedConnection);
}

void DownloadJob::fetchRanges(ByteSpans written, std::unique_ptr<Transfer> first) {
    // A hash that follows one answer goes on; else it begins.
    if (!expectedSha256_.isEmpty() && !hash_)
        hash_ = std::make_unique<BackgroundSha256>(part_.readDescriptor(), written.prefix());
    ranged_ = std::make_unique<RangedFetch>(
        client_,
        RangedFetch::Plan{*FetchableUrl(link_), validator_, *promised_,
                          std::max(1, policy_.ranges)},
        part_, std::move(written),
        [this] {
            if (hash_)
                hash_->grow(ranged_->written().prefix());
        },
        [this](const RangedFetch::Ending& ending) {
            // Its word comes from inside one of its transfers; it may go only after.
            QMetaObject::invokeMethod(
                &context_, [this, ending] { rangesEnded(ending); }, Qt::QueuedConnection);
        });
    if (ranged_->written().covered() == *promised_) {
        // An earlier run wrote every byte and ended before the file was placed.
        if (hash_)
            hash_->grow(*promised_);
        return startPlacing();
    }
    writeRecord();
    recordTimer_.setSingleShot(false);
    recordTimer_.start(kRecordPeriod);
    ranged_->start(std::move(first));
}

void DownloadJob::rangesEnded(const RangedFetch::Ending& ending) {
    if (state_ != State::Running || !ranged_ || fetched_)
        return;
    recordTimer_.stop();
    using Kind = RangedFetch::Ending::Kind;
    switch (ending.kind) {
    case Kind::Done:
        if (hash_)
            hash_->grow(*promised_);
        return startPlacing();
    case Kind::Changed:
    case Kind::Misfit:
        return startOver();
    case Kind::Failed:
        if (!ending.failure)
            return failKeepingPart(Failure(DownloadFailureKind::Transfer, CutReason));
        return failKeepingPart(FailedTransfer(*ending.failure));
    case Kind::FileFault:
        return failOnFile(ending.reason.toStdString());
    case Kind::Refused: {
        // As for one answer: a server's trouble may pass, anything else says the file is gone.
        DownloadFailure refused{DownloadFailureKind::Refused, ending.reason, std::nullopt};
        return ending.status < kFirstServerError ? failDroppingPart(std::move(refused))
                                                 : failKeepingPart(std::move(refused));
    }
    }
}

void DownloadJob::writeRecord() {
    WriteResumeRecord(part_.recordPath(),
                      {QByteArray::fromStdString(link_), validator_, *promised_, expectedSha256_,
                       ranged_ ? std::optional<ByteSpans>(ranged_->written()) : std::nullopt});
    recordOnDisk_ = true;
}

void DownloadJob::startOver() {
    if (startedOver_)
        return failDroppingPart(Failure(DownloadFailureKind::RangesDisagree, RangesDisagreeReason));
    startedOver_ = true;
    // The file comes again as one answer: ranges that did not fit are not asked for twice.
    oneAnswer_ = true;
    recordTimer_.stop();
    splitTimer_.stop();
    if (ranged_) {
        fetchedBytes_ += ranged_->fetched();
        ranged_.reset();
    }
    transfer_.reset();
    dropPart();
    resumable_ = recordOnDisk_ = false;
    promised_.reset();
    expectedSha256_.clear();
    request(0, {});
}

void DownloadJob::onBytes() {
    if (ranged_)
        return ranged_->firstMoved(); // the first answer brings the first of the ranges
    if (state_ != State::Running || !transfer_ || !head_)
        return;
    try {
        // Bytes come here only when no sink takes them: a refusal's, or any before it was set.
        while (transfer_->available() > 0) {
            const QByteArrayView bytes = transfer_->peek();
            const size_t count = size_t(bytes.size());
            if (!refusal_) {
                // More than the answer announced is no part of the file.
                if (promised_ && part_.size() + gathered_.size() + count > *promised_)
                    return failDroppingPart(
                        Failure(DownloadFailureKind::WrongLength, LengthReason));
                part_.append(bytes.data(), count);
                if (arriving_)
                    arriving_->update(bytes.data(), count);
                fetchedBytes_ += count;
            }
            transfer_->consume(count);
            received_ += count;
        }
        if (arriving_ && part_.size() > kHashedAsArriving)
            hashInBackground();
        if (resumable_ && !ranged_ && !recordOnDisk_ && part_.size() >= kRecordFrom) {
            recordTimer_.stop();
            writeRecord();
        }
    } catch (const Error& error) {
        return failOnFile(error.what());
    }
    if (hash_)
        hash_->grow(part_.size());
    if (transfer_->finished())
        transferEnded();
}

void DownloadJob::onFinished() {
    if (ranged_)
        return ranged_->firstMoved();
    if (state_ != State::Running || !transfer_)
        return;
    if (!head_)
        return transferEnded(); // it ended before its answer began (a refused connection)
    onBytes();
}

void DownloadJob::transferEnded() {
    const std::optional<TransferFailure> failure = transfer_->failure();
    transfer_.reset();
    // The sink's own refusals end the transfer as a write error would.
    if (overlong_)
        return failDroppingPart(Failure(DownloadFailureKind::WrongLength, LengthReason));
    try {
        writeGathered();
    } catch (const Error& error) {
        writeFault_ = error.what();
    }
    if (writeFault_)
        return failOnFile(*writeFault_);
    if (failure)
        return failKeepingPart(FailedTransfer(*failure));
    if (refusal_)
        return refusalDropsPart_ ? failDroppingPart(*refusal_) : failKeepingPart(*refusal_);
    if (promised_ && part_.size() != *promised_)
        return failDroppingPart(Failure(DownloadFailureKind::WrongLength, LengthReason));
    startPlacing();
}

void DownloadJob::startPlacing() {
    fetched_ = true;
    recordTimer_.stop();
    splitTimer_.stop();
    // With the digest at hand and nothing to replace, placing is a rename, done at once. Else the
    // last hashing and the syncs take a while: the other files go on meanwhile.
    if (!hash_ && !part_.replacesTarget()) {
        placement_ = place();
        if (onFetched_)
            onFetched_(*this);
        return endPlacing();
    }
    placing_ = std::thread([this] {
        placement_ = place();
        QMetaObject::invokeMethod(
            &context_, [this] { placed(); }, Qt::QueuedConnection);
    });
    if (onFetched_)
        onFetched_(*this);
}

DownloadJob::Placement DownloadJob::place() {
    try {
        if ((hash_ && hash_->digest(part_.size()) != expectedSha256_) ||
            (arriving_ && arriving_->digest() != expectedSha256_))
            return {Placement::Mismatch, {}};
        part_.place();
        if (recordOnDisk_)
            QFile::remove(part_.recordPath());
        return {Placement::Placed, {}};
    } catch (const Error& error) {
        return {Placement::Failed, error.what()};
    }
}

void DownloadJob::placed() {
    if (!placing_.joinable())
        return;
    placing_.join();
    endPlacing();
}

void DownloadJob::endPlacing() {
    switch (placement_.outcome) {
    case Placement::Placed:
        return end(State::Placed);
    case Placement::Mismatch:
        return failDroppingPart(Failure(DownloadFailureKind::DigestMismatch, DigestReason));
    case Placement::Failed:
        return failOnFile(placement_.error);
    }
}

void DownloadJob::interrupt() {
    if (state_ != State::Running)
        return;
    // A file being placed is placed: that takes a moment, and its bytes are all there.
    if (placing_.joinable())
        return placed();
    transfer_.reset();
    const bool keeps = resumable_ && policy_.unplaced == DownloadPolicy::Unplaced::Kept;
    failKeepingPart(Failure(DownloadFailureKind::Interrupted,
                            keeps ? InterruptedReason : InterruptedNotKeptReason),
                    State::Interrupted);
}

void DownloadJob::dropPart() {
    gathered_.clear();
    if (part_.remove())
        QFile::remove(part_.recordPath());
}

void DownloadJob::failOnFile(const std::string& message) {
    failKeepingPart({DownloadFailureKind::File, QString::fromStdString(message), std::nullopt});
}

void DownloadJob::failKeepingPart(DownloadFailure failure, State state) {
    transfer_.reset();
    hash_.reset();
    recordTimer_.stop();
    if (ranged_)
        ranged_->stop();
    try {
        writeGathered();
        part_.close();
    } catch (const Error&) {
        // The bytes on disk are still the answer's first ones; the next run goes on from them.
    }
    // Without a record no later run can tell whether the bytes still belong to the file.
    partKept_ = resumable_ && policy_.unplaced == DownloadPolicy::Unplaced::Kept;
    if (partKept_ && (ranged_ || !recordOnDisk_)) {
        try {
            writeRecord();
        } catch (const Error&) {
            // A record written before claims less than is there: the next run fetches it again.
            partKept_ = recordOnDisk_;
        }
    }
    if (!partKept_)
        dropPart();
    end(state, std::move(failure));
}

void DownloadJob::failDroppingPart(DownloadFailure failure) {
    transfer_.reset();
    hash_.reset();
    dropPart();
    end(State::Failed, std::move(failure));
}

void DownloadJob::end(State state, std::optional<DownloadFailure> failure) {
    state_ = state;
    // A run holds its ended files to the end: they keep no buffers and no connection.
    transfer_.reset();
    hash_.reset();
    arriving_.reset();
    std::vector<char>().swap(gathered_);
    recordTimer_.stop();
    splitTimer_.stop();
    if (ranged_)
        ranged_->stop();
    failure_ = std::move(failure);
    if (onEnded_)
        onEnded_(*this);
}

} // namespace orvanta
