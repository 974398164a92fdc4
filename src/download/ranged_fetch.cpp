#include "ranged_fetch.h"

#include "answer_fit.h"
#include "error.h"
#include "fetchable_url.h"
#include "part_file.h"
#include "transfer_client.h"

#include <algorithm>

namespace orvanta {

namespace {

// The missing spans cut into stretches of about an equal share each, none below the smallest.
std::deque<ByteSpans::Span> Stretches(const std::vector<ByteSpans::Span>& missing,
                                      int connections) {
    uint64_t left = 0;
    for (const auto& [first, end] : missing)
        left += end - first;
    const uint64_t share = std::max<uint64_t>(RangedFetch::kSmallestStretch,
                                              (left + uint64_t(connections) - 1) / connections);
    std::deque<ByteSpans::Span> stretches;
    for (const auto& [first, end] : missing) {
        const uint64_t length = end - first;
        const uint64_t pieces = std::max<uint64_t>(1, length / share);
        for (uint64_t i = 0; i < pieces; ++i)
            stretches.emplace_back(first + length * i / pieces, first + length * (i + 1) / pieces);
    }
    return stretches;
}

} // namespace

RangedFetch::RangedFetch(TransferClient& client, Plan plan, PartFile& part, ByteSpans written,
                         std::function<void()> onProgress,
                         std::function<void(const Ending&)> onEnded)
    : client_(client), plan_(std::move(plan)), part_(part), written_(std::move(written)),
      onProgress_(std::move(onProgress)), onEnded_(std::move(onEnded)) {}

RangedFetch::~RangedFetch() = default;

void RangedFetch::start(std::unique_ptr<Transfer> first) {
    pending_ = Stretches(written_.missing(plan_.total), std::max(1, plan_.connections));
    if (first && !pending_.empty() && pending_.front().first == written_.prefix()) {
        auto worker = std::make_unique<Worker>();
        worker->transfer = std::move(first);
        worker->asked = plan_.total;
        worker->at = pending_.front().first;
        worker->end = pending_.front().second;
        worker->checked = true;
        first_ = worker.get();
        workers_.push_back(std::move(worker));
        pending_.pop_front();
    }
    while (workers_.size() < size_t(plan_.connections) && !pending_.empty()) {
        workers_.push_back(std::make_unique<Worker>());
        launch(*workers_.back(), pending_.front());
        pending_.pop_front();
    }
}

void RangedFetch::firstMoved() {
    if (first_)
        moved(*first_);
}

void RangedFetch::stop() {
    ended_ = true;
    first_ = nullptr;
    for (const auto& worker : workers_)
        worker->transfer.reset();
}

void RangedFetch::launch(Worker& worker, ByteSpans::Span stretch) {
    worker.asked = stretch.second;
    worker.at = stretch.first;
    worker.end = stretch.second;
    worker.checked = false;
    TransferRequest request = FileRequest(plan_.url);
    request.range = TransferRequest::Range{stretch.first, plan_.validator, stretch.second - 1};
    TransferHandlers handlers;
    handlers.onHead = [this, &worker] { moved(worker); };
    handlers.onProgress = [this, &worker](uint64_t, std::optional<uint64_t>) { moved(worker); };
    handlers.onFinished = [this, &worker] { moved(worker); };
    worker.transfer = client_.start(std::move(request), BodyDelivery::Stream, handlers);
}

bool RangedFetch::checkHead(Worker& worker) {
    const RangeFit fit = FitRange(worker.transfer->head(), worker.at, worker.asked - 1, plan_.total,
                                  plan_.validator);
    switch (fit.kind) {
    case RangeFit::Kind::Fits:
        worker.checked = true;
        return true;
    case RangeFit::Kind::Changed:
        finish({Ending::Kind::Changed, {}, {}, 0});
        return false;
    case RangeFit::Kind::Misfit:
        finish({Ending::Kind::Misfit, {}, {}, 0});
        return false;
    case RangeFit::Kind::Refused:
        finish({Ending::Kind::Refused, fit.reason, {}, worker.transfer->head().status});
        return false;
    }
    return false;
}

void RangedFetch::moved(Worker& worker) {
    if (ended_ || !worker.transfer)
        return;
    Transfer& transfer = *worker.transfer;
    if (!worker.checked) {
        if (!transfer.headReady()) {
            if (transfer.finished()) // it ended before its answer began
                finish({Ending::Kind::Failed, {}, transfer.failure(), 0});
            return;
        }
        if (!checkHead(worker))
            return;
    }
    const uint64_t before = fetched_;
    try {
        while (transfer.available() > 0 && worker.at < worker.end) {
            const QByteArrayView bytes = transfer.peek();
            const size_t count =
                size_t(std::min<uint64_t>(uint64_t(bytes.size()), worker.end - worker.at));
            part_.writeAt(worker.at, bytes.data(), count);
            written_.add(worker.at, worker.at + count);
            worker.at += count;
            fetched_ += count;
            transfer.consume(count);
        }
    } catch (const Error& error) {
        return finish({Ending::Kind::FileFault, QString::fromUtf8(error.what()), {}, 0});
    }
    if (fetched_ != before && onProgress_)
        onProgress_();
    if (worker.at < worker.end) {
        if (!transfer.finished())
            return;
        // A failure says why; an answer that ended whole before its range did is no fit.
        if (transfer.failure())
            return finish({Ending::Kind::Failed, {}, transfer.failure(), 0});
        return finish({Ending::Kind::Misfit, {}, {}, 0});
    }
    // Its stretch is written. An answer that brings exactly it is let end, so that its
    // connection serves the next range; one that would bring more (a stretch split off, the
    // first answer) is cut.
    if (worker.asked == worker.end && !transfer.finished())
        return;
    next(worker);
}

void RangedFetch::next(Worker& worker) {
    worker.transfer.reset();
    if (&worker == first_)
        first_ = nullptr;
    if (!pending_.empty()) {
        const ByteSpans::Span stretch = pending_.front();
        pending_.pop_front();
        return launch(worker, stretch);
    }
    Worker* slowest = nullptr;
    for (const auto& other : workers_)
        if (other->transfer && (!slowest || other->end - other->at > slowest->end - slowest->at))
            slowest = other.get();
    if (slowest && slowest->end - slowest->at >= 2 * kSmallestStretch) {
        const uint64_t middle = slowest->at + (slowest->end - slowest->at) / 2;
        const ByteSpans::Span stretch{middle, slowest->end};
        slowest->end = middle;
        return launch(worker, stretch);
    }
    if (slowest)
        return; // the others bring the rest
    // Every stretch was written, and every byte with it.
    finish(
        {written_.covered() == plan_.total ? Ending::Kind::Done : Ending::Kind::Misfit, {}, {}, 0});
}

void RangedFetch::finish(Ending ending) {
    stop();
    if (onEnded_)
        onEnded_(ending);
}

} // namespace orvanta
