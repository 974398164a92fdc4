#include "download_job.h"

#include "content_range.h"
#include "download_target.h"
#include "download_texts.h"
#include "error.h"
#include "repr_digest.h"
#include "resume_record.h"
#include "shown_text.h"
#include "transfer_client.h"

#include <QFile>
#include <QTimer>
#include <QUrl>

using namespace orvanta;

namespace {

constexpr auto kPartSuffix = ".orvanta-part";
constexpr auto kResumeSuffix = ".orvanta-resume";
constexpr std::chrono::milliseconds kHashLagRetry{2};

constexpr auto kNamesNoFile = "the name names no file";
constexpr auto kDigestMismatch =
    "the bytes do not match the service's digest (Repr-Digest); the file was not replaced";
constexpr auto kRangesDisagree = "the service's answers to a resumed download do not fit together";
constexpr auto kInterrupted = "interrupted; the next run goes on from here";

QByteArray AnsweredText(const orvanta::AnswerHead& head) {
    QByteArray text = "the service answered " + QByteArray::number(head.status);
    if (!head.reason.isEmpty())
        text += ' ' + head.reason;
    return text;
}

// If-Range takes a strong validator only.
QByteArray StrongEtag(const orvanta::AnswerHead& head) {
    const QByteArray etag = head.field("ETag").value_or(QByteArray());
    return etag.startsWith("W/") ? QByteArray() : etag;
}

// Bytes decoded from a content coding are not the bytes the range and the digest count.
bool IdentityCoded(const orvanta::AnswerHead& head) {
    const QByteArray coding = head.field("Content-Encoding").value_or(QByteArray()).trimmed();
    return coding.isEmpty() || coding.compare("identity", Qt::CaseInsensitive) == 0;
}

std::optional<QByteArray> AnswerSha256(const orvanta::AnswerHead& head) {
    const std::vector<QByteArray> fields = head.fieldValues("Repr-Digest");
    if (fields.empty())
        return std::nullopt;
    QByteArray joined;
    for (const QByteArray& field : fields)
        joined += (joined.isEmpty() ? "" : ", ") + field;
    return ReprDigestSha256(joined);
}

} // namespace

DownloadJob::DownloadJob(orvanta::TransferClient& client, HashcodeEntry entry,
                         const QString& folder, std::function<void(DownloadJob&)> onFetched,
                         std::function<void(DownloadJob&)> onEnded)
    : client_(client), entry_(std::move(entry)), onFetched_(std::move(onFetched)),
      onEnded_(std::move(onEnded)), shownName_(ShownText(entry_.name)),
      target_(NamePart(entry_.name).empty() ? QString() : DownloadTargetPath(folder, entry_.name)),
      resumePath_(target_ + QLatin1String(kResumeSuffix)),
      part_(target_ + QLatin1String(kPartSuffix)) {}

DownloadJob::~DownloadJob() {
    if (placing_.joinable())
        placing_.join();
}

uint64_t DownloadJob::bytesHeld() const {
    return part_.size();
}

void DownloadJob::start() {
    state_ = State::Running;
    if (HoldsControlCharacter(entry_.name))
        return end(State::Failed, ControlCharacterReason);
    if (target_.isEmpty())
        return end(State::Failed, kNamesNoFile);

    const std::optional<ResumeRecord> record = ReadResumeRecord(resumePath_);
    const uint64_t held = KeptPartFile::existingSize(part_.path());
    if (record && record->link == QByteArray::fromStdString(entry_.link) && held > 0) {
        expectedSha256_ = record->sha256;
        resumable_ = true;
        return request(held, record->validator);
    }
    // Left by another file of that name, or without what a resume needs: of no use.
    part_.remove();
    QFile::remove(resumePath_);
    request(0, {});
}

void DownloadJob::request(uint64_t from, const QByteArray& validator) {
    from_ = from;
    orvanta::TransferRequest request;
    request.url = QUrl::fromEncoded(QByteArray::fromStdString(entry_.link));
    // The range and the digest count the file's own bytes, not a compressed form of them.
    request.headers = {{"Accept-Encoding", "identity"}};
    if (from > 0)
        request.range = orvanta::TransferRequest::Range{from, validator};
    orvanta::TransferHandlers handlers;
    handlers.onHead = [this] { onHead(); };
    handlers.onProgress = [this](uint64_t, std::optional<uint64_t>) { onBytes(); };
    handlers.onFinished = [this] { onFinished(); };
    transfer_ = client_.start(std::move(request), orvanta::BodyDelivery::Stream, handlers);
}

void DownloadJob::onHead() {
    const orvanta::AnswerHead& head = transfer_->head();
    try {
        if (head.status == 206 && from_ > 0) {
            beginResumed();
        } else if (head.status >= 200 && head.status < 300 && head.status != 206) {
            beginWhole();
        } else if (head.status == 416 && from_ > 0) {
            endUnsatisfied();
        } else if (head.status >= 400 && head.status < 500) {
            failDroppingPart(AnsweredText(head));
        } else {
            failKeepingPart(AnsweredText(head));
        }
    } catch (const Error& error) {
        failKeepingPart(error.what());
    }
}

void DownloadJob::beginWhole() {
    // Whatever the part held (the server ignored the range, or the file changed) is replaced.
    const orvanta::AnswerHead& head = transfer_->head();
    from_ = 0;
    part_.create();
    const bool identity = IdentityCoded(head);
    expectedSha256_ = identity ? AnswerSha256(head).value_or(QByteArray()) : QByteArray();
    const QByteArray validator = identity ? StrongEtag(head) : QByteArray();
    resumable_ = !validator.isEmpty();
    if (resumable_)
        WriteResumeRecord(resumePath_,
                          {QByteArray::fromStdString(entry_.link), validator, expectedSha256_});
    else
        QFile::remove(resumePath_);
    fileSize_ = transfer_->announcedLength();
    hash_ = expectedSha256_.isEmpty() ? nullptr : std::make_unique<BackgroundSha256>();
}

void DownloadJob::beginResumed() {
    const orvanta::AnswerHead& head = transfer_->head();
    const std::optional<ContentRange> range =
        ParseContentRange(head.field("Content-Range").value_or(QByteArray()));
    if (!range || range->first != from_ || !IdentityCoded(head))
        return startOver();
    part_.resume();
    if (part_.size() != from_)
        return startOver();
    resumable_ = true;
    fileSize_ = range->size;
    if (const std::optional<QByteArray> told = AnswerSha256(head))
        expectedSha256_ = *told;
    // The digest covers the whole file: the bytes of the earlier run count too.
    hash_ = expectedSha256_.isEmpty() ? nullptr
                                      : std::make_unique<BackgroundSha256>(part_.path(), from_);
}

void DownloadJob::startOver() {
    if (startedOver_)
        return failDroppingPart(kRangesDisagree);
    startedOver_ = true;
    resumable_ = false;
    part_.remove();
    QFile::remove(resumePath_);
    request(0, {});
}

void DownloadJob::onBytes() {
    if (state_ != State::Running || !part_.isOpen() || !transfer_)
        return;
    if (!piece_.data)
        piece_.data.reset(new char[BackgroundSha256::PieceCapacity]);
    try {
        while (transfer_->available() > 0) {
            // A hash that lags (a resumed file's earlier bytes first) holds the reading back, not
            // the loop: the connection pauses meanwhile, and the other files and the display go on.
            if (hash_ && !hash_->hasRoom()) {
                QTimer::singleShot(kHashLagRetry, &context_, [this] { onBytes(); });
                return;
            }
            piece_.size = transfer_->read(piece_.data.get(), BackgroundSha256::PieceCapacity);
            part_.append(piece_.data.get(), piece_.size);
            fetchedBytes_ += piece_.size;
            if (hash_)
                piece_ = hash_->take(std::move(piece_));
        }
    } catch (const Error& error) {
        return failKeepingPart(error.what());
    }
    if (transfer_->finished())
        transferEnded();
}

void DownloadJob::onFinished() {
    if (state_ != State::Running)
        return;
    if (!part_.isOpen())
        return transferEnded(); // it ended before its answer began (a refused connection)
    onBytes();
}

void DownloadJob::endUnsatisfied() {
    // The range starts at the end of the file the ETag names: the part holds it whole (an earlier
    // run ended after its last byte, before the file was placed). Anything else starts over.
    const std::optional<uint64_t> size =
        UnsatisfiedRangeSize(transfer_->head().field("Content-Range").value_or(QByteArray()));
    if (size != from_)
        return startOver();
    transfer_.reset();
    part_.resume();
    if (part_.size() != from_)
        return startOver();
    fileSize_ = from_;
    if (!expectedSha256_.isEmpty())
        hash_ = std::make_unique<BackgroundSha256>(part_.path(), from_);
    startPlacing();
}

void DownloadJob::transferEnded() {
    if (const auto& failure = transfer_->failure())
        return failKeepingPart(failure->cause.toUtf8());
    transfer_.reset();
    startPlacing();
}

void DownloadJob::startPlacing() {
    // The last hashing and the rename take a while: the other files go on meanwhile.
    placing_ = std::thread([this] {
        placement_ = place();
        QMetaObject::invokeMethod(
            &context_, [this] { placed(); }, Qt::QueuedConnection);
    });
    fetched_ = true;
    onFetched_(*this);
}

DownloadJob::Placement DownloadJob::place() {
    try {
        if (hash_ && hash_->digest() != expectedSha256_)
            return {Placement::Mismatch, {}};
        part_.placeAt(target_);
        QFile::remove(resumePath_);
        return {Placement::Placed, {}};
    } catch (const Error& error) {
        return {Placement::Failed, error.what()};
    }
}

void DownloadJob::placed() {
    if (!placing_.joinable())
        return;
    placing_.join();
    switch (placement_.outcome) {
    case Placement::Placed:
        return end(State::Placed);
    case Placement::Mismatch:
        return failDroppingPart(kDigestMismatch);
    case Placement::Failed:
        return failKeepingPart(placement_.error);
    }
}

void DownloadJob::interrupt() {
    if (state_ != State::Running)
        return;
    // A file being placed is placed: that takes a moment, and its bytes are all there.
    if (placing_.joinable())
        return placed();
    transfer_.reset();
    failKeepingPart(kInterrupted, State::Interrupted);
}

void DownloadJob::failKeepingPart(const QByteArray& reason, State state) {
    transfer_.reset();
    try {
        part_.close();
    } catch (const Error&) {
        // The bytes on disk are still the answer's first ones; the next run goes on from them.
    }
    // Without a validator no later run can tell whether the bytes still belong to the file.
    if (!resumable_) {
        part_.remove();
        QFile::remove(resumePath_);
    }
    end(state, reason);
}

void DownloadJob::failDroppingPart(const QByteArray& reason) {
    transfer_.reset();
    part_.remove();
    QFile::remove(resumePath_);
    end(State::Failed, reason);
}

void DownloadJob::end(State state, const QByteArray& reason) {
    state_ = state;
    // A run holds its ended files to the end: they keep no buffers and no connection.
    transfer_.reset();
    piece_ = {};
    hash_.reset();
    reason_ = ShownText(reason.toStdString());
    onEnded_(*this);
}
