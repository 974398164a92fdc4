// One post of a 64 MiB and of a 1 GiB file (or of the sizes given) to the reference service on
// loopback, through the engine as the Upload button sends it, beside `curl -F 'upload[]=@FILE'`
// to the same service. The two alternate, five rounds per size, each post in a fresh child
// process so that its peak memory is its own; each side's time is its post alone (curl's
// time_total; the engine's UploadFilesHttpPost), the upload page fetched before.
//
//   BUILD/bench/upload/upload_bench [MiB ...]
//
// Bar: the median of the rounds' ratios (engine / curl) at most 1.1, and the engine's peak memory
// at most 100 MiB in every round.
#include "action_path.h"
#include "child_run.h"
#include "eight_bit_text.h"
#include "service_addresses.h"
#include "test_server.h"
#include "twebbrowser.h"
#include "upload_files_http_post.h"
#include "upload_texts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace orvanta;
namespace fs = std::filesystem;

constexpr int kRounds = 5;
constexpr double kTimeBar = 1.1;
constexpr double kMemoryBarMiB = 100;

struct Post {
    bool stored = false;
    double seconds = 0;
    double peakMiB = 0;
};

// The child: the upload page loaded and scraped, then the post as the Upload button makes it.
// Prints whether the answer carries the link marker, and the post's seconds.
int PostInChild(int argc, char** argv, const std::string& host, const std::string& path) {
    QCoreApplication application(argc, argv);
    TransferSettings settings;
    settings.userAgent = "OrvantaUploader/1.0";
    TWebBrowser browser(settings);
    browser.Navigate(FromEightBit(StartPageAddress(host)));
    WaitForInteractive(browser);
    const std::string form = ToEightBit(browser.Document()->documentElement()->outerHTML());
    const std::string url = PostAddress(host, ScrapeActionPath(form));

    QElapsedTimer post;
    post.start();
    UploadFilesHttpPost(&browser, url, {}, {}, {std::string(UploadFieldName)}, {path}, [] {});
    const double seconds = double(post.nsecsElapsed()) / 1e9;
    const std::string page = ToEightBit(browser.Document()->documentElement()->outerHTML());
    const bool answered = page.find(AnswerMarker) != std::string::npos;
    std::printf("%d %.6f\n", answered ? 1 : 0, seconds);
    return answered ? 0 : 1;
}

// A child's "CODE SECONDS" line: stored when the child succeeded and printed the code wanted.
Post ReadPost(const ChildRun& run, int storedCode) {
    Post post;
    int code = 0;
    post.stored = run.status == 0 &&
                  std::sscanf(run.output.c_str(), "%d %lf", &code, &post.seconds) == 2 &&
                  code == storedCode;
    post.peakMiB = double(run.peakKiB) / 1024;
    return post;
}

Post Engine(const std::string& self, const std::string& host, const fs::path& file) {
    return ReadPost(Run({self, "--post", host, file.string()}), 1);
}

// The post address of a fresh upload page, read from the page as the service wrote it.
std::string FreshPostAddress(const std::string& host) {
    const std::string page = Run({"curl", "-s", StartPageUrl(host)}).output;
    const std::string action = "action=\"/";
    const size_t from = page.find(action);
    if (from == std::string::npos)
        return {};
    const size_t start = from + action.size();
    return PostAddress(host, page.substr(start, page.find('"', start) - start) +
                                 std::string(UploadActionSuffix));
}

Post Curl(const std::string& host, const fs::path& file) {
    return ReadPost(Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}", "-F",
                         "upload[]=@" + file.string(), FreshPostAddress(host)}),
                    200);
}

bool Measure(const std::string& self, orvanta::service::TestServer& server, const fs::path& folder,
             uint64_t mebibytes) {
    const fs::path file = folder / "source.bin";
    WriteSampleFile(file, mebibytes << 20);
    sync();
    const size_t storedBefore = server.storedCount();
    std::vector<double> ratios;
    double enginePeak = 0;
    double curlPeak = 0;
    bool stored = true;
    for (int round = 0; round < kRounds; ++round) {
        // Alternating who goes first, so that neither always meets a warmer machine.
        Post engine, curl;
        if (round % 2 == 0) {
            engine = Engine(self, server.host(), file);
            curl = Curl(server.host(), file);
        } else {
            curl = Curl(server.host(), file);
            engine = Engine(self, server.host(), file);
        }
        stored = stored && engine.stored && curl.stored;
        ratios.push_back(engine.seconds / curl.seconds);
        enginePeak = std::max(enginePeak, engine.peakMiB);
        curlPeak = std::max(curlPeak, curl.peakMiB);
        std::printf(
            "%5llu MiB  round %d  curl %.3f s  engine %.3f s  ratio %.3f  engine %.1f MiB\n",
            static_cast<unsigned long long>(mebibytes), round + 1, curl.seconds, engine.seconds,
            ratios.back(), engine.peakMiB);
        std::fflush(stdout);
    }
    stored = stored && server.storedCount() == storedBefore + 2 * kRounds;
    fs::remove(file);
    const double median = Median(ratios);
    std::printf("%5llu MiB  ratio median %.3f (min %.3f, max %.3f)  peak engine %.1f MiB, "
                "curl %.1f MiB  %s\n",
                static_cast<unsigned long long>(mebibytes), median,
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), enginePeak, curlPeak,
                stored ? "all stored" : "NOT ALL STORED");
    std::fflush(stdout);
    return stored && median <= kTimeBar && enginePeak <= kMemoryBarMiB;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--post")
        return PostInChild(argc, argv, argv[2], argv[3]);

    const std::vector<uint64_t> sizes = SizesInMiB(argc, argv, {64, 1024});
    const fs::path folder =
        fs::temp_directory_path() / ("upload-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    bool met = true;
    {
        orvanta::service::TestServer server;
        for (const uint64_t mebibytes : sizes)
            met = Measure(fs::read_symlink("/proc/self/exe").string(), server, folder, mebibytes) &&
                  met;
    }
    fs::remove_all(folder);
    std::printf("bar (median <= %.1fx curl -F, peak <= %.0f MiB): %s\n", kTimeBar, kMemoryBarMiB,
                met ? "met" : "NOT met");
    return met ? 0 : 1;
}
