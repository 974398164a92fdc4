/*
 * Turns the soak's counters and memory samples into a verdict and a printed summary. ErrorKind
 * shortens an error box's text to a key, so that messages differing only in their details can
 * share one count. failed() joins the counters that mean damage with a memory check, and print()
 * lays out the report and ends with that verdict. Both judge memory through MemoryGrew, so the
 * GREW mark and the result can't disagree. The counters are only read here, never changed.
 */
#include "soak_tally.h"

#include <algorithm>
#include <cstdio>

namespace {

// Growth past the first minute that still counts as flat: the allocator keeps some.
constexpr uint64_t kFlatMargin = uint64_t(64) << 20;
constexpr int64_t kWarmUpSeconds = 60;

double MiB(uint64_t bytes) {
    return double(bytes) / (1 << 20);
}

// The baseline for memory growth: the first sample taken at 60 seconds or later, so that start-up
// allocations don't count as growth. With samples at 0, 30 and 61 seconds it is the one at 61; a
// run too short to have one falls back to its first sample. Null only when there are no samples.
// The pointer goes into rss and holds while that vector is unchanged.
const RssSampler::Sample* WarmSample(const std::vector<RssSampler::Sample>& rss) {
    for (const auto& sample : rss)
        if (sample.seconds >= kWarmUpSeconds)
            return &sample;
    return rss.empty() ? nullptr : &rss.front();
}

// Compares the last sample with the warm one, so a peak in between that was given back doesn't
// count. With 200 MiB when warm, ending at 264 MiB is still flat and one byte more is growth.
// Without samples the null check stops before rss.back() and the answer is false.
bool MemoryGrew(const std::vector<RssSampler::Sample>& rss) {
    const RssSampler::Sample* warm = WarmSample(rss);
    return warm && rss.back().bytes > warm->bytes + kFlatMargin;
}

void Line(const char* what, int count) {
    std::printf("  %-62s %7d\n", what, count);
}

void Kinds(const char* title, const std::map<std::string, int>& kinds) {
    std::printf("%s\n", title);
    if (kinds.empty())
        std::printf("    (none)\n");
    for (const auto& [kind, count] : kinds)
        std::printf("    %6d  %s\n", count, kind.c_str());
}

} // namespace

std::string ErrorKind(const QString& text) {
    std::string words = text.toStdString();
    // The earliest of the four stops wins. A stop that isn't found gives npos, the largest size_t,
    // so it never wins over a found one, and with none found the whole text is kept. "Timeout
    // after 30 s" is cut at the 3 and, with its trailing space dropped, becomes "Timeout after".
    const size_t end = std::min({words.find("http://"), words.find('"'), words.find("/tmp"),
                                 words.find_first_of("0123456789")});
    words = words.substr(0, end);
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    return words.substr(0, 90);
}

int SoakTally::errorBoxes() const {
    int sum = 0;
    for (const auto* kinds : {&uploadErrors, &downloadErrors})
        for (const auto& [kind, count] : *kinds)
            sum += count;
    return sum;
}

// Error boxes, files dropped by an error page, duplicate pairs and links broken by cut answers are
// reported but don't fail the soak. A counter added to the tally affects the result only if it is
// also named here.
bool SoakTally::failed() const {
    return lost > 0 || corrupted > 0 || partial > 0 || hangs > 0 || goodReplacedByBad > 0 ||
           brokenPairs > 0 || misnamedPairs > 0 || temporaryFilesLeft > 0 || strayFiles > 0 ||
           MemoryGrew(rss);
}

void SoakTally::print(const QString& title) const {
    std::printf("\n== %s ==\n", title.toStdString().c_str());
    Line("batches", batches);
    std::printf("upload road\n");
    Line("files tried", filesTried);
    Line("uploaded (a hashcode pair)", uploaded);
    Line("  of those, after one or more error boxes (retried)", uploadedAfterError);
    Line("dropped by an answer without a link (error page, or cut and said)", droppedByErrorPage);
    Line("LOST (left the queue, no pair, nothing said)", lost);
    Line("duplicate pairs for one file", duplicatePairs);
    Line("MISNAMED pairs", misnamedPairs);
    Line("Upload clicked again on a stopped queue, as a user would", userRetries);
    Line("Upload clicked at random during a batch", clicksDuringBatch);
    Kinds("  error boxes while uploading", uploadErrors);
    std::printf("download road\n");
    Line("download runs (Download clicks)", downloadRuns);
    Line("  ended by an error box (refused cleanly)", downloadRunsEndedByError);
    Line("empty files (an empty body makes an empty file)", emptyFiles);
    Line("files met by runs under faults", faultyRunFiles);
    Line("  downloaded byte for byte", faultyRunWhole);
    Line("  not written (refused cleanly)", faultyRunAbsent);
    Line("good files that stayed good over another run under faults", keptGood);
    Line("files met by the run on a behaving service", behavingRunFiles);
    Line("  downloaded byte for byte", behavingRunWhole);
    Line("  broken links from answers the service cut short", brokenPairsFromCutAnswers);
    Line("  BROKEN links from whole answers", brokenPairs);
    Line("GOOD FILES REPLACED by a bad one or removed", goodReplacedByBad);
    Line("CORRUPTED files", corrupted);
    Line("PARTIAL files", partial);
    Line("TEMPORARY files left", temporaryFilesLeft);
    Line("STRAY files", strayFiles);
    Kinds("  error boxes while downloading", downloadErrors);
    Line("HANGS", hangs);
    std::printf("faults switched on: %d\n", faults.total());
    for (const auto& [kind, count] : faults.byKind)
        std::printf("    %6d  %s\n", count, kind.c_str());
    if (!rss.empty()) {
        const RssSampler::Sample* warm = WarmSample(rss);
        RssSampler::Sample peak;
        for (const auto& sample : rss) {
            // Each maximum is taken on its own, so the max column may combine values from
            // different samples.
            peak.bytes = std::max(peak.bytes, sample.bytes);
            peak.heapInUse = std::max(peak.heapInUse, sample.heapInUse);
            peak.service = std::max(peak.service, sample.service);
        }
        std::printf("memory, %zu samples      first (%llds)  warm (%llds)  last (%llds)     max\n",
                    rss.size(), (long long)rss.front().seconds, (long long)warm->seconds,
                    (long long)rss.back().seconds);
        std::printf("  window rss, MiB        %10.1f  %11.1f  %11.1f  %7.1f  %s\n",
                    MiB(rss.front().bytes), MiB(warm->bytes), MiB(rss.back().bytes),
                    MiB(peak.bytes), MemoryGrew(rss) ? "GREW" : "flat");
        std::printf("  heap in use, MiB       %10.1f  %11.1f  %11.1f  %7.1f\n",
                    MiB(rss.front().heapInUse), MiB(warm->heapInUse), MiB(rss.back().heapInUse),
                    MiB(peak.heapInUse));
        std::printf("  service rss, MiB       %10.1f  %11.1f  %11.1f  %7.1f\n",
                    MiB(rss.front().service), MiB(warm->service), MiB(rss.back().service),
                    MiB(peak.service));
    }
    std::printf("result: %s\n", failed() ? "FAILED" : "passed");
    std::fflush(stdout);
}
