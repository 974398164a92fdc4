// One fetch of a 256 MiB and of a 1 GiB file from the reference service on loopback, through a
// shown window's label and gauge on the offscreen platform, beside `curl -s -o` on the same link.
// Each fetch runs in a fresh child process, so its peak memory is its own.
//
//   QT_QPA_PLATFORM=offscreen BUILD/bench/download/download_bench [MiB ...]
//
// Bar: the fetch takes at most 1.3 times curl's wall time and at most 80 MiB of peak memory.
#include "byte_count_format.h"
#include "child_run.h"
#include "dialog_services.h"
#include "fetch_url_to_file.h"
#include "read_pump.h"
#include "test_server.h"
#include "tform1.h"
#include "tgauge.h"
#include "tlabel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTimeBar = 1.3;
constexpr long kMemoryBarKiB = 80 * 1024;
constexpr int kDisplayRounds = 200000;

bool SameContents(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b))
        return false;
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    while (first.read(x.data(), std::streamsize(x.size())) || first.gcount() > 0) {
        second.read(y.data(), std::streamsize(y.size()));
        if (first.gcount() != second.gcount() ||
            !std::equal(x.begin(), x.begin() + first.gcount(), y.begin()))
            return false;
    }
    return true;
}

// The child: a shown window, the display's cost per read, then the fetch.
int FetchInChild(int argc, char** argv, const std::string& host, const std::string& url,
                 const std::string& target) {
    QApplication application(argc, argv);
    Settings settings;
    settings.serviceHost = host;
    QtDialogServices dialogs;
    TForm1 form(settings, dialogs);
    form.show();
    QCoreApplication::processEvents();

    // What the fetch does for the display after every read, without the network; and beside
    // it the cost of one full pass of the event loop.
    const QString separator = QLocale().groupSeparator();
    const QString ofTotal =
        " of " + orvanta::FormatByteCount(uint64_t(kDisplayRounds) * 1025) + " bytes";
    form.Gauge1->setMaxValue(int64_t(kDisplayRounds) * 1025);
    orvanta::ReadPump pump;
    QElapsedTimer display;
    display.start();
    for (int round = 1; round <= kDisplayRounds; ++round) {
        form.Label6->setCaption(orvanta::FormatByteCount(uint64_t(round) * 1025, separator) +
                                ofTotal);
        form.Gauge1->setProgress(form.Gauge1->Progress() + 1025);
        pump.afterRead();
    }
    const double displayNs = double(display.nsecsElapsed()) / kDisplayRounds;
    QElapsedTimer passes;
    passes.start();
    for (int round = 1; round <= kDisplayRounds; ++round)
        QCoreApplication::processEvents();
    const double passNs = double(passes.nsecsElapsed()) / kDisplayRounds;

    QElapsedTimer fetch;
    fetch.start();
    const bool written = FetchUrlToFile(url, target, form.Label6, form.Gauge1).written;
    const double seconds = double(fetch.nsecsElapsed()) / 1e9;
    std::printf("%d %.4f %.1f %.1f\n", written ? 1 : 0, seconds, displayNs, passNs);
    return written ? 0 : 1;
}

bool Measure(const std::string& self, orvanta::service::TestServer& server, const fs::path& folder,
             uint64_t mebibytes) {
    const uint64_t size = mebibytes << 20;
    const fs::path source = folder / "source.bin";
    WriteSampleFile(source, size);
    const std::string url = "http://" + server.host() + server.storeFile("sample.bin", source);
    const fs::path ours = folder / "fetched.bin";
    const fs::path theirs = folder / "curl.bin";

    // Each run starts with no dirty pages: the write-back of the files written before it would
    // otherwise throttle whichever runs later.
    sync();
    const ChildRun curl = Run({"curl", "-s", "-o", theirs.string(), url});
    sync();
    const ChildRun fetch = Run({self, "--fetch", server.host(), url, ours.string()});
    double fetchSeconds = 0, displayNs = 0, passNs = 0;
    int written = 0;
    std::sscanf(fetch.output.c_str(), "%d %lf %lf %lf", &written, &fetchSeconds, &displayNs,
                &passNs);
    const bool same =
        written && curl.status == 0 && SameContents(source, ours) && SameContents(source, theirs);

    const double ratio = fetchSeconds / curl.seconds;
    const double reads = double(size) / 1025;
    std::printf("%5llu MiB  curl %.3f s %6.1f MiB  |  fetch %.3f s (process %.3f s) %6.1f MiB  "
                "ratio %.2f  %.0f MB/s  %.0f ns per read (display %.0f ns of it; a full event pass "
                "%.0f ns)  %s\n",
                static_cast<unsigned long long>(mebibytes), curl.seconds,
                double(curl.peakKiB) / 1024, fetchSeconds, fetch.seconds,
                double(fetch.peakKiB) / 1024, ratio, double(size) / fetchSeconds / 1e6,
                fetchSeconds * 1e9 / reads, displayNs, passNs, same ? "identical" : "DIFFERENT");
    std::fflush(stdout);
    fs::remove(source);
    fs::remove(ours);
    fs::remove(theirs);
    return same && ratio <= kTimeBar && fetch.peakKiB <= kMemoryBarKiB;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--fetch")
        return FetchInChild(argc, argv, argv[2], argv[3], argv[4]);

    const std::vector<uint64_t> sizes = SizesInMiB(argc, argv, {256, 1024});
    const fs::path folder =
        fs::temp_directory_path() / ("download-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    bool met = true;
    {
        orvanta::service::TestServer server;
        for (const uint64_t mebibytes : sizes)
            met = Measure(fs::read_symlink("/proc/self/exe").string(), server, folder, mebibytes) &&
                  met;
    }
    fs::remove_all(folder);
    std::printf("bar (<= %.1fx curl, <= %ld MiB): %s\n", kTimeBar, kMemoryBarKiB / 1024,
                met ? "met" : "NOT met");
    return met ? 0 : 1;
}
