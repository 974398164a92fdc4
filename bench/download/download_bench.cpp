// One fetch of 64 MiB, 256 MiB and 1 GiB files from the reference service on loopback, through a
// shown window's label and gauge on the offscreen platform, beside `curl -s -o` on the same link,
// the two alternating (which goes first alternates too), at least 5 rounds per size. Each fetch
// runs in a fresh child process, so its peak memory is its own; the fetch's time is the call's,
// curl's the whole process's.
//
//   QT_QPA_PLATFORM=offscreen BUILD/bench/download/download_bench [--rounds N] [--twice] [MiB ...]
//
// With --twice, each file is fetched twice in a row, as the window's Download button does, beside
// two curl runs.
//
// Bar: the median of the fetch's time over curl's at most 1.0, and at most 80 MiB of peak memory,
// at every size.
#include "child_run.h"
#include "dialog_services.h"
#include "fetch_url_to_file.h"
#include "test_server.h"
#include "tform1.h"
#include "transfer_settings_of.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kTimeBar = 1.0;
constexpr long kMemoryBarKiB = 80 * 1024;
constexpr int kMinimumRounds = 5;

// The child: a shown window, then the fetch into its label and gauge.
int FetchInChild(int argc, char** argv, const std::string& host, const std::string& url,
                 const std::string& target, int fetches) {
    QApplication application(argc, argv);
    orvanta::Settings settings;
    settings.serviceHost = host;
    orvanta::QtDialogServices dialogs;
    orvanta::TForm1 form(settings, dialogs);
    form.show();
    QCoreApplication::processEvents();

    QElapsedTimer fetch;
    fetch.start();
    // One client for the fetches, as the Download button has one per click.
    orvanta::TransferClient client(TransferSettingsOf(settings));
    bool written = true;
    for (int fetch = 0; fetch < fetches; ++fetch)
        written = !FetchUrlToFile(url, target, form.Label6, form.Gauge1, client) && written;
    std::printf("%d %.4f\n", written ? 1 : 0, double(fetch.nsecsElapsed()) / 1e9);
    return written ? 0 : 1;
}

struct Round {
    double ours = 0;
    double curl = 0;
    long oursPeakKiB = 0;
    long curlPeakKiB = 0;
    bool same = false;
};

Round MeasureRound(const std::string& self, const std::string& host, const std::string& url,
                   const fs::path& folder, const fs::path& source, bool curlFirst, bool compare,
                   int fetches) {
    const fs::path ours = folder / "fetched.bin";
    const fs::path theirs = folder / "curl.bin";
    Round round;
    ChildRun fetch, curl;
    for (int turn = 0; turn < 2; ++turn) {
        // Each run starts with no dirty pages: the write-back of the files written before it
        // would otherwise throttle whichever runs later.
        sync();
        if ((turn == 0) == curlFirst) {
            for (int run = 0; run < fetches; ++run) {
                const ChildRun one = Run({"curl", "-s", "-o", theirs.string(), url});
                curl.seconds = run == 0 ? one.seconds : curl.seconds + one.seconds;
                curl.peakKiB = std::max(curl.peakKiB, one.peakKiB);
                curl.status = run == 0 || curl.status == 0 ? one.status : curl.status;
            }
        } else {
            fetch = Run({self, "--fetch", host, url, ours.string(), std::to_string(fetches)});
        }
    }
    int written = 0;
    std::sscanf(fetch.output.c_str(), "%d %lf", &written, &round.ours);
    round.curl = curl.seconds;
    round.oursPeakKiB = fetch.peakKiB;
    round.curlPeakKiB = curl.peakKiB;
    round.same = written && curl.status == 0 &&
                 (!compare || (SameContents(source, ours) && SameContents(source, theirs)));
    fs::remove(ours);
    fs::remove(theirs);
    return round;
}

bool Measure(const std::string& self, orvanta::service::TestServer& server, const fs::path& folder,
             uint64_t mebibytes, int rounds, int fetches) {
    const uint64_t size = mebibytes << 20;
    const fs::path source = folder / "source.bin";
    WriteSampleFile(source, size);
    const std::string url = "http://" + server.host() + server.storeFile("sample.bin", source);

    std::vector<double> ratios, ourTimes, curlTimes;
    long oursPeak = 0, curlPeak = 0;
    bool same = true;
    for (int round = 0; round < rounds; ++round) {
        const Round r = MeasureRound(self, server.host(), url, folder, source, round % 2 == 0,
                                     round == 0, fetches);
        same = same && r.same;
        ratios.push_back(r.ours / r.curl);
        ourTimes.push_back(r.ours);
        curlTimes.push_back(r.curl);
        oursPeak = std::max(oursPeak, r.oursPeakKiB);
        curlPeak = std::max(curlPeak, r.curlPeakKiB);
    }
    fs::remove(source);
    const double median = Median(ratios);
    std::printf(
        "%5llu MiB x%d  %d rounds  ratio median %.2f (min %.2f, max %.2f)  fetch median %.3f s "
        "%.0f MB/s, peak %.1f MiB  |  curl median %.3f s, peak %.1f MiB  %s\n",
        static_cast<unsigned long long>(mebibytes), fetches, rounds, median,
        *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), Median(ourTimes),
        double(size) * fetches / Median(ourTimes) / 1e6, double(oursPeak) / 1024, Median(curlTimes),
        double(curlPeak) / 1024, same ? "identical" : "DIFFERENT");
    std::fflush(stdout);
    return same && median <= kTimeBar && oursPeak <= kMemoryBarKiB;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--fetch")
        return FetchInChild(argc, argv, argv[2], argv[3], argv[4], std::atoi(argv[5]));

    int rounds = kMinimumRounds;
    if (argc > 2 && std::string(argv[1]) == "--rounds") {
        rounds = std::max(kMinimumRounds, std::atoi(argv[2]));
        argv += 2;
        argc -= 2;
    }
    int fetches = 1;
    if (argc > 1 && std::string(argv[1]) == "--twice") {
        fetches = 2;
        ++argv;
        --argc;
    }
    const std::vector<uint64_t> sizes = SizesInMiB(argc, argv, {64, 256, 1024});
    const fs::path folder =
        fs::temp_directory_path() / ("download-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    bool met = true;
    {
        orvanta::service::TestServer server;
        for (const uint64_t mebibytes : sizes)
            met = Measure(fs::read_symlink("/proc/self/exe").string(), server, folder, mebibytes,
                          rounds, fetches) &&
                  met;
    }
    fs::remove_all(folder);
    std::printf("bar (median <= %.1fx curl, <= %ld MiB): %s\n", kTimeBar, kMemoryBarKiB / 1024,
                met ? "met" : "NOT met");
    return met ? 0 : 1;
}
