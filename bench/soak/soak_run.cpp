/*
 * Drives the real window through batches of uploads and downloads while faults switch on and off,
 * and tallies what became of each file. A batch goes from MakeBatch to uploadBatch, then
 * tallyUploads matches the hashcode pairs in Memo2 to the files, and downloadBatch fetches the
 * paired ones and compares them. All of it runs on the event loop of one thread, with timers
 * playing the user and ending the faults. Waits are bounded by hangs_, whose handler ends the
 * process. The results gather in tally_, and road_ tells the error handler which road a box
 * belongs to.
 */
#include "soak_run.h"

#include "action_path.h"
#include "eight_bit_text.h"
#include "hashcode_pairs.h"
#include "tform1.h"
#include "tlistbox.h"
#include "tmemo.h"
#include "ttimer.h"
#include "twebbrowser.h"
#include "window_texts.h"

using namespace orvanta;

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

using orvanta::service::Route;

namespace {

using namespace std::chrono_literals;

constexpr auto kTimer1 = 50ms;
constexpr auto kTimer2 = 200ms;
constexpr auto kQueuePause = 10ms;
constexpr auto kConnectTimeout = 2s;
// The window and the fault switcher both get this value, through WindowSettings and FaultLimits.
constexpr auto kIdleTimeout = 2s;

constexpr int kMostFilesPerBatch = 6;
constexpr auto kShortestFaultWindow = 3s;
constexpr auto kLongestFaultWindow = 20s;
// Once the service behaves, a road ends well within this; past it, the road hangs.
constexpr auto kQuietLimit = 60s;
// Added to the limit above: six files get 60 + 6 * 5 = 90 seconds.
constexpr auto kQuietLimitPerFile = 5s;
constexpr auto kStuckLoopLimit = 120s;
constexpr auto kRssPeriod = 10s;
constexpr auto kUserTick = 100ms;
// A queue that has stood still this many ticks gets Upload clicked, as its user would.
constexpr int kIdleTicksBeforeRetry = 10;
constexpr int kRandomClickOdds = 200; // one tick in this many clicks Upload anyway

constexpr const char* kTemporaryPrefix = ".download-";
constexpr const char* kTemporarySuffix = ".part";

Settings WindowSettings(const std::string& host) {
    Settings settings;
    settings.serviceHost = host;
    settings.timer1Interval = kTimer1;
    settings.timer2Interval = kTimer2;
    settings.queuePause = kQueuePause;
    settings.connectTimeout = kConnectTimeout;
    settings.idleTimeout = kIdleTimeout;
    return settings;
}

const char* CopyWord(Copy copy) {
    switch (copy) {
    case Copy::Whole:
        return "whole";
    case Copy::Absent:
        return "absent";
    case Copy::Partial:
        return "partial";
    case Copy::Corrupted:
        return "corrupted";
    }
    return "?";
}

std::string Shown(const QString& text) {
    return text.toStdString();
}

// Lets the event loop run until the condition holds; the hang watch bounds it.
void PumpUntil(const std::function<bool()>& condition) {
    QTimer wake; // so that a loop with nothing to do still returns to look
    wake.start(20);
    // The condition is tested before any event runs, so one that already holds returns at once. A
    // caller that waits for work to finish must have made the condition false first, as
    // uploadBatch does by filling the queue.
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace

SoakRun::SoakRun(const SoakOptions& options, ForkedService& service)
    : options_(options), rng_(options.seed), startFolder_(QDir::currentPath()), service_(service),
      switcher_(service_, FaultLimits{kLargestFile, kIdleTimeout}, rng_, tally_.faults),
      sampler_(clock_, kRssPeriod, service.pid()),
      hangs_(kStuckLoopLimit, [this](const std::string& phase) { hang(phase); }) {
    // progress() counts its elapsed time from here, and sampler_ was handed the same clock.
    clock_.start();
    if (!root_.isValid())
        throw std::runtime_error("Cannot create a temporary folder: " + Shown(root_.errorString()));
    dialogs_.onMessage = [](const QString&) {};
    // Set before the window is made, since the window gets these dialogs in its constructor.
    dialogs_.onError = [this](const QString& text) { errorShown(text); };
    form_ = std::make_unique<TForm1>(WindowSettings(service_.host()), dialogs_);
    form_->show();
    watch_ = std::make_unique<UploadWatch>(*form_);
}

SoakRun::~SoakRun() {
    // The downloads move the process into folders under root_. This body runs before the members
    // are destroyed, so the process has left that folder when QTemporaryDir removes it; some
    // platforms refuse to delete a current folder.
    QDir::setCurrent(startFolder_);
}

const SoakTally& SoakRun::run() {
    std::printf("soak: seed %llu, service at %s, files in %s, service data in %s\n",
                (unsigned long long)options_.seed, service_.host().c_str(),
                Shown(root_.path()).c_str(), service_.dataDir().c_str());
    sampler_.sample();
    waitForStartPage();
    const QDeadlineTimer timeUp(std::chrono::minutes(options_.minutes));
    // The time is looked at between batches, so a batch that has begun runs to its end even when
    // the time is up.
    for (int batch = 1; !timeUp.hasExpired(); ++batch) {
        // With a limit of 30 and 28 files tried, 2 are left and the batch gets 1 or 2 files.
        // Without a limit a batch has 1 to 6.
        const int left =
            options_.files > 0 ? options_.files - tally_.filesTried : kMostFilesPerBatch;
        if (left <= 0)
            break;
        const int count =
            std::uniform_int_distribution<int>(1, std::min(kMostFilesPerBatch, left))(rng_);
        const QDir root(root_.path());
        const QString name = QStringLiteral("batch-%1").arg(batch);
        if (!root.mkdir(name))
            throw std::runtime_error("Cannot create " + Shown(root.filePath(name)));
        QDir folder(root.filePath(name));
        // A copy of the totals, from which progress() works out the figures of this batch alone.
        const SoakTally before = tally_;
        {
            const std::vector<SoakFile> files = MakeBatch(folder, count, batch, rng_);
            uploadBatch(files);
            // tallyUploads runs before downloadBatch starts, as its result is the argument, and so
            // it reads Memo2 and the watch's records before any download.
            downloadBatch(folder, tallyUploads(files));
        }
        ++tally_.batches;
        // The last download run left the process inside this batch's folder, so it steps out
        // before the folder is removed.
        QDir::setCurrent(root_.path());
        folder.removeRecursively();
        // tallyUploads decodes the whole of Memo2; pairs left from this batch would be counted as
        // misnamed in the next.
        form_->Memo2->Clear();
        progress(batch, size_t(count), before);
    }
    sampler_.sample();
    tally_.rss = sampler_.samples();
    return tally_;
}

// No fault is switched on yet, so the quiet limit alone applies. The page counts as loaded once
// the text in Memo1 holds an upload form.
void SoakRun::waitForStartPage() {
    hangs_.arm("loading the start page", kQuietLimit);
    PumpUntil([this] { return HasUploadForm(form_->Memo1->Text()); });
    hangs_.disarm();
}

// Draws whole milliseconds, from 3000 to 20000 with both ends included.
std::chrono::milliseconds SoakRun::faultWindow() {
    return std::chrono::milliseconds(std::uniform_int_distribution<int64_t>(
        std::chrono::milliseconds(kShortestFaultWindow).count(),
        std::chrono::milliseconds(kLongestFaultWindow).count())(rng_));
}

// Uploads the files and returns once the window has come to rest, whether or not they all got a
// pair; tallyUploads sorts that out afterwards.
void SoakRun::uploadBatch(const std::vector<SoakFile>& files) {
    road_ = Road::Upload;
    QStringList paths;
    for (const SoakFile& file : files)
        paths << file.path;
    // The watch begins before the queue is filled and before any click, so that no post of this
    // batch comes ahead of it.
    watch_->begin();
    form_->filez->Assign(paths);

    const auto quiet = kQuietLimit + kQuietLimitPerFile * int(files.size());
    const auto window = faultWindow();
    QTimer faultsEnd;
    faultsEnd.setSingleShot(true);
    // When the fault window runs out, the service is left to behave and the hang limit starts
    // again under a new name, so that a hang report tells which phase was stuck.
    QObject::connect(&faultsEnd, &QTimer::timeout, [&] {
        switcher_.stop();
        hangs_.arm("upload batch, service behaving", quiet);
    });
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [this] { userTick(); });
    idleTicks_ = 0;

    // Covers both phases: six files with a fault window of 20 seconds get 20 + 90 = 110 seconds.
    hangs_.arm("upload batch, under faults", window + quiet);
    switcher_.start({Route::UploadPage, Route::UploadPost});
    faultsEnd.start(window);
    user.start(kUserTick);
    // The click waits for the event loop inside PumpUntil, by which time the hang watch, the
    // faults and the user's timer are all running.
    QTimer::singleShot(0, form_->Button1, &QPushButton::click);
    // An empty queue is not enough: Timer2 must also be off and the caption back to normal before
    // the batch counts as ended.
    PumpUntil([this] {
        return form_->filez->Count() == 0 && !form_->Timer2->Enabled() &&
               form_->windowTitle() == QString::fromUtf8(NormalCaption);
    });
    user.stop();
    // A timer still active means that the uploads ended before the fault window did. The faults
    // must stop here, or they would run on into the download road; otherwise the timeout handler
    // has already stopped them.
    if (faultsEnd.isActive()) {
        faultsEnd.stop();
        switcher_.stop();
    }
    hangs_.disarm();
}

// Plays the user on each tick of the timer in uploadBatch. A queue counts as stopped when it holds
// files while Timer2 is off and the caption is normal; a tick that finds it otherwise sets the
// count back to zero. Ten stopped ticks of 100 ms mean a click after about a second.
void SoakRun::userTick() {
    const bool stopped = form_->filez->Count() > 0 && !form_->Timer2->Enabled() &&
                         form_->windowTitle() == QString::fromUtf8(NormalCaption);
    idleTicks_ = stopped ? idleTicks_ + 1 : 0;
    if (idleTicks_ >= kIdleTicksBeforeRetry) {
        // A post the Upload button started failed: nothing retries it but its user.
        idleTicks_ = 0;
        ++tally_.userRetries;
        form_->Button1->click();
    } else if (std::uniform_int_distribution<int>(1, kRandomClickOdds)(rng_) == 1) {
        ++tally_.clicksDuringBatch;
        form_->Button1->click();
    }
}

// Sorts each file into uploaded, dropped or lost, and returns the uploaded ones for the download
// road. It relies on Memo2 holding this batch's pairs alone and on names being unique within the
// batch.
std::vector<SoakRun::Paired> SoakRun::tallyUploads(const std::vector<SoakFile>& files) {
    std::map<QString, int> pairsByName;
    for (const HashcodeEntry& entry :
         DecodeHashcodePairs(form_->Memo2->Lines(), form_->settings().hashcodeAlphabet))
        ++pairsByName[FromEightBit(entry.name)];

    std::vector<Paired> paired;
    for (const SoakFile& file : files) {
        ++tally_.filesTried;
        const UploadWatch::Record record = watch_->record(file.path);
        const auto found = pairsByName.find(file.name);
        // A pair settles the matter first, whatever errors came before it. A name with three pairs
        // counts as one upload and two duplicates.
        if (found != pairsByName.end()) {
            ++tally_.uploaded;
            tally_.uploadedAfterError += record.errors > 0 ? 1 : 0;
            tally_.duplicatePairs += found->second - 1;
            // The mark for a cut answer travels with the file, so that wholeFiles can count a pair
            // that fails to download under its own heading.
            paired.push_back({file, record.cutAnswers > 0});
            // Matched names leave the map, so what remains after the loop names no file of this
            // batch.
            pairsByName.erase(found);
        } else if (record.answersWithoutMarker > 0 ||
                   (record.cutAnswers > 0 && record.errors > 0)) {
            // An answer with no link in it, an error page or one cut short, drops the file; the
            // cut one with an error box that names it.
            ++tally_.droppedByErrorPage;
        } else {
            ++tally_.lost;
            std::printf("LOST: \"%s\" (%llu bytes) left the queue without a pair: %d posts, %d "
                        "error boxes, %d cut answers\n",
                        Shown(file.name).c_str(), (unsigned long long)file.size, record.posts,
                        record.errors, record.cutAnswers);
        }
    }
    for (const auto& [name, count] : pairsByName) {
        tally_.misnamedPairs += count;
        std::printf("MISNAMED: %d pairs name \"%s\", no file of the batch\n", count,
                    Shown(name).c_str());
    }
    return paired;
}

// The current folder of the process decides where the copies are looked for, so it is set before
// each group of runs. Files without a pair are not expected in these folders.
void SoakRun::downloadBatch(const QDir& batchFolder, const std::vector<Paired>& paired) {
    road_ = Road::Download;
    for (const Paired& entry : paired)
        tally_.emptyFiles += entry.file.size == 0 ? 1 : 0;

    // Into a fresh folder under faults, then again over what came, then on a behaving service
    // into another fresh folder, so that its figures are its own.
    if (!batchFolder.mkdir("faulty") || !batchFolder.mkdir("behaving"))
        throw std::runtime_error("Cannot create the download folders in " +
                                 Shown(batchFolder.path()));
    const QDir faulty(batchFolder.filePath("faulty"));
    QDir::setCurrent(faulty.path());
    runDownload(true, paired.size());
    // The names that came whole go into the second check. If two of three files are whole after
    // the first run, the second checks that those two stayed good and counts the third again,
    // which adds 3 + 1 = 4 to the files tried under faults.
    const std::set<QString> good = wholeFiles(faulty, paired, {}, false);
    runDownload(true, paired.size());
    wholeFiles(faulty, paired, good, false);

    const QDir behaving(batchFolder.filePath("behaving"));
    QDir::setCurrent(behaving.path());
    runDownload(false, paired.size());
    wholeFiles(behaving, paired, {}, true);
}

void SoakRun::runDownload(bool underFaults, size_t files) {
    ++tally_.downloadRuns;
    // errorShown sets this during the click below. However many boxes a run shows, it adds one to
    // the runs ended by an error.
    downloadErrorSeen_ = false;
    const auto quiet = kQuietLimit + kQuietLimitPerFile * int(files);
    const auto window = underFaults ? faultWindow() : 0ms;
    QTimer faultsEnd;
    faultsEnd.setSingleShot(true);
    QObject::connect(&faultsEnd, &QTimer::timeout, [&] {
        switcher_.stop();
        hangs_.arm("download run, service behaving", quiet);
    });
    hangs_.arm(underFaults ? "download run, under faults" : "download run, service behaving",
               window + quiet);
    if (underFaults) {
        switcher_.start({Route::Download});
        faultsEnd.start(window);
    }
    form_->Button7->click(); // the whole run happens in here
    // The click has returned, so the run is over. Faults still switching are stopped now, before
    // the copies are compared and the next run begins.
    if (faultsEnd.isActive()) {
        faultsEnd.stop();
        switcher_.stop();
    }
    hangs_.disarm();
    tally_.downloadRunsEndedByError += downloadErrorSeen_ ? 1 : 0;
}

// Compares each paired file with its copy in the folder and returns the names of the whole ones.
// Files in goodBefore are judged apart from the others, by whether their good copy survived.
std::set<QString> SoakRun::wholeFiles(const QDir& folder, const std::vector<Paired>& paired,
                                      const std::set<QString>& goodBefore, bool behaving) {
    tallyFolder(folder, paired);
    std::set<QString> whole;
    for (const Paired& entry : paired) {
        const SoakFile& file = entry.file;
        const Copy copy = CompareCopy(file.path, folder.filePath(file.name));
        if (copy == Copy::Whole)
            whole.insert(file.name);
        if (goodBefore.count(file.name)) {
            if (copy == Copy::Whole) {
                ++tally_.keptGood;
            } else {
                ++tally_.goodReplacedByBad;
                std::printf("REPLACED: the good copy of \"%s\" is now %s\n",
                            Shown(file.name).c_str(), CopyWord(copy));
            }
            // A file that was good before stays out of the counts below, so a good copy turned bad
            // adds to goodReplacedByBad and not to partial or corrupted as well.
            continue;
        }
        if (behaving) {
            ++tally_.behavingRunFiles;
            tally_.behavingRunWhole += copy == Copy::Whole ? 1 : 0;
        } else {
            ++tally_.faultyRunFiles;
            tally_.faultyRunWhole += copy == Copy::Whole ? 1 : 0;
            tally_.faultyRunAbsent += copy == Copy::Absent ? 1 : 0;
        }
        // Partial and corrupted copies count against any run. An absent copy is an allowed outcome
        // under faults, but from a behaving service it means that the pair itself leads nowhere.
        if (copy == Copy::Partial || copy == Copy::Corrupted) {
            ++(copy == Copy::Partial ? tally_.partial : tally_.corrupted);
            std::printf("%s: \"%s\" (%llu bytes)\n",
                        copy == Copy::Partial ? "PARTIAL" : "CORRUPTED", Shown(file.name).c_str(),
                        (unsigned long long)file.size);
        } else if (copy == Copy::Absent && behaving) {
            // Both cases are counted, but a pair that came from a cut answer has a known cause and
            // is not printed.
            ++(entry.fromCutAnswer ? tally_.brokenPairsFromCutAnswers : tally_.brokenPairs);
            if (!entry.fromCutAnswer)
                std::printf("BROKEN: the pair of \"%s\" (%llu bytes) downloads nothing from a "
                            "behaving service\n",
                            Shown(file.name).c_str(), (unsigned long long)file.size);
        }
    }
    return whole;
}

void SoakRun::tallyFolder(const QDir& folder, const std::vector<Paired>& paired) {
    std::set<QString> expected;
    for (const Paired& entry : paired)
        expected.insert(entry.file.name);
    // Hidden entries must be listed because the temporary prefix starts with a dot, which hides a
    // file on Unix.
    QDirIterator entries(folder.path(),
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString name = QFileInfo(entries.next()).fileName();
        // Tested before the expected names, so a temporary file is not counted as a stray one too.
        // The faulty folder is looked through after each of its two runs, so a leftover that stays
        // there counts twice.
        if (name.startsWith(kTemporaryPrefix) && name.endsWith(kTemporarySuffix)) {
            ++tally_.temporaryFilesLeft;
            std::printf("TEMPORARY file left: %s\n", Shown(folder.filePath(name)).c_str());
        } else if (!expected.count(name)) {
            ++tally_.strayFiles;
            std::printf("STRAY file: %s\n", Shown(folder.filePath(name)).c_str());
        }
    }
}

void SoakRun::errorShown(const QString& text) {
    std::map<std::string, int>& kinds =
        road_ == Road::Upload ? tally_.uploadErrors : tally_.downloadErrors;
    const std::string kind = ErrorKind(text);
    // Indexing the map creates a missing kind at zero, so the text is printed for the first box of
    // a kind on each road and counted from then on.
    if (kinds[kind]++ == 0)
        std::printf("first error box of its kind: %s\n", Shown(text).c_str());
    if (road_ == Road::Upload)
        watch_->errorShown();
    else
        downloadErrorSeen_ = true;
}

// Called by hangs_ when a phase outlasts its limit. It reports the window's state, keeps the
// temporary folder, prints the tally so far and ends the process with status 1.
void SoakRun::hang(const std::string& phase) {
    ++tally_.hangs;
    const TWebBrowser& browser = *form_->WebBrowser1;
    std::printf("HANG: %s did not end. Queue %d entries, Timer2 %s, caption \"%s\", browser "
                "state %d at %s%s\n",
                phase.c_str(), form_->filez->Count(), form_->Timer2->Enabled() ? "on" : "off",
                Shown(form_->windowTitle()).c_str(), browser.ReadyState(),
                Shown(browser.LocationURL()).c_str(), browser.LastFailure() ? " (failed)" : "");
    std::printf("Left for a look: %s\n", Shown(root_.path()).c_str());
    root_.setAutoRemove(false);
    sampler_.sample();
    tally_.rss = sampler_.samples();
    tally_.print(QStringLiteral("soak summary (ended by a hang)"));
    // std::_Exit runs no destructors and need not write out buffered output, so the flush has to
    // come first. Leaving this way avoids unwinding through the call that is stuck.
    std::fflush(stdout);
    std::_Exit(1);
}

// Prints the difference between the totals now and those in before. An elapsed time of 125 seconds
// shows as 2:05.
void SoakRun::progress(int batch, size_t files, const SoakTally& before) const {
    const int64_t seconds = clock_.elapsed() / 1000;
    std::printf(
        "[%3lld:%02lld] batch %d: %zu files, %d uploaded, %d dropped, %d lost; under "
        "faults %d of %d whole; behaving %d of %d whole; %d error boxes; %d faults\n",
        (long long)(seconds / 60), (long long)(seconds % 60), batch, files,
        tally_.uploaded - before.uploaded, tally_.droppedByErrorPage - before.droppedByErrorPage,
        tally_.lost - before.lost, tally_.faultyRunWhole - before.faultyRunWhole,
        tally_.faultyRunFiles - before.faultyRunFiles,
        tally_.behavingRunWhole - before.behavingRunWhole,
        tally_.behavingRunFiles - before.behavingRunFiles,
        tally_.errorBoxes() - before.errorBoxes(), tally_.faults.total() - before.faults.total());
    // Output sent to a file is buffered in blocks; the flush makes the line appear as soon as its
    // batch ends.
    std::fflush(stdout);
}
