#include "download_run.h"

#include "command_parser.h"
#include "progress_format.h"
#include "transfer_settings_of.h"

#include <chrono>
#include <set>
#include <utility>

namespace {

// At most ten redraws a second: enough to read, and costs nothing beside a transfer.
constexpr std::chrono::milliseconds kRedrawPeriod{100};
const QString kCommand = QStringLiteral("download");

} // namespace

DownloadRun::DownloadRun(const Console& console, const Settings& settings, QString folder,
                         int parallel, bool showProgress)
    : console_(console), folder_(std::move(folder)), parallel_(parallel),
      showProgress_(showProgress && console.terminal), client_(TransferSettingsOf(settings)),
      display_(console, showProgress_) {
    redrawTimer_.setInterval(kRedrawPeriod);
    QObject::connect(&redrawTimer_, &QTimer::timeout, [this] { redraw(); });
}

ExitStatus DownloadRun::run(const std::vector<HashcodeEntry>& entries) {
    elapsed_.start();
    // Each file once: the same link under the same name is one file.
    std::set<std::pair<std::string, std::string>> seen;
    for (const HashcodeEntry& entry : entries)
        if (seen.insert({entry.link, entry.name}).second)
            jobs_.push_back(std::make_unique<DownloadJob>(
                client_, entry, folder_, [this](DownloadJob&) { jobFetched(); },
                [this](DownloadJob& job) { jobEnded(job); }));
    if (showProgress_)
        redrawTimer_.start();
    startMore();
    if (running_ > 0)
        loop_.exec(); // the transfers, the redraws and the interrupt watch run here
    redrawTimer_.stop();
    display_.clear();
    summarize();
    for (const auto& job : jobs_)
        if (job->state() != DownloadJob::State::Placed)
            return ExitStatus::SomeFailed;
    return ExitStatus::AllDone;
}

bool DownloadRun::targetBusy(const DownloadJob& job) const {
    for (const auto& other : jobs_)
        if (other->state() == DownloadJob::State::Running && !job.target().isEmpty() &&
            other->target() == job.target())
            return true;
    return false;
}

void DownloadRun::startMore() {
    if (starting_ || interrupted_)
        return;
    starting_ = true;
    for (const auto& job : jobs_) {
        if (fetching_ >= size_t(parallel_))
            break;
        if (job->state() != DownloadJob::State::Waiting || targetBusy(*job))
            continue;
        ++running_;
        ++fetching_;
        job->start(); // may end at once (a refused name), which calls jobEnded
    }
    starting_ = false;
    if (running_ == 0)
        loop_.quit();
}

void DownloadRun::jobFetched() {
    --fetching_;
    startMore();
}

void DownloadRun::jobEnded(DownloadJob& job) {
    --running_;
    if (!job.fetched())
        --fetching_;
    if (!showProgress_ && job.state() != DownloadJob::State::Placed)
        WriteError(console_, kCommand, job.shownName() + ": " + job.reason());
    startMore();
}

void DownloadRun::interrupt() {
    interrupted_ = true;
    for (const auto& job : jobs_)
        job->interrupt();
    loop_.quit();
}

void DownloadRun::redraw() {
    std::vector<ProgressDisplay::File> running;
    ProgressDisplay::Total total;
    total.files = jobs_.size();
    for (const auto& job : jobs_) {
        total.fetched += job->bytesFetched();
        const std::optional<uint64_t> size = job->fileSize();
        switch (job->state()) {
        case DownloadJob::State::Running:
            running.push_back(
                {job.get(), job->shownName(), job->bytesHeld(), size, job->bytesFetched(), false});
            total.held += job->bytesHeld();
            break;
        case DownloadJob::State::Placed:
            ++total.placed;
            total.held += size.value_or(job->bytesHeld());
            break;
        case DownloadJob::State::Failed:
        case DownloadJob::State::Interrupted:
            ++total.failed;
            continue; // its bytes count neither as held nor as to come
        case DownloadJob::State::Waiting:
            break;
        }
        if (size) {
            total.knownSize += *size;
            ++total.sizesKnown;
        } else {
            ++total.sizesUnknown;
        }
    }
    display_.draw(running, total);
}

void DownloadRun::summarize() {
    if (!showProgress_)
        return;
    size_t placed = 0;
    size_t waiting = 0;
    uint64_t fetched = 0;
    for (const auto& job : jobs_) {
        placed += job->state() == DownloadJob::State::Placed ? 1 : 0;
        waiting += job->state() == DownloadJob::State::Waiting ? 1 : 0;
        fetched += job->bytesFetched();
    }
    const size_t failed = jobs_.size() - placed - waiting;
    const auto seconds = std::chrono::seconds((elapsed_.elapsed() + 500) / 1000);
    QByteArray line = "Placed " + QByteArray::number(qulonglong(placed)) + " of " +
                      QByteArray::number(qulonglong(jobs_.size())) + " files";
    if (failed > 0)
        line += ", " + QByteArray::number(qulonglong(failed)) + " failed";
    if (waiting > 0)
        line += ", " + QByteArray::number(qulonglong(waiting)) + " not started";
    line += ": " + SizeText(fetched) + " in " + ClockText(seconds) + '.';
    if (interrupted_)
        line += " Interrupted: run the same command again to go on.";
    console_.err->write(line + '\n');
    for (const auto& job : jobs_)
        if (job->state() == DownloadJob::State::Failed ||
            job->state() == DownloadJob::State::Interrupted)
            WriteError(console_, kCommand, job->shownName() + ": " + job->reason());
}
