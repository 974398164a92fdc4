// One post of a 64 MiB file (or of the sizes given) to the reference service on loopback,
// through the engine as the Upload button sends it, beside `curl -F 'upload[]=@FILE'` to the same
// service. Each post runs in a fresh child process, so its peak memory is its own.
//
//   QT_QPA_PLATFORM=offscreen BUILD/bench/upload/upload_bench [MiB ...]
//
// Bar: the post takes at most 1.5 times curl's wall time, and at most 1.3 times the file plus
// 80 MiB of peak memory.
#include "child_run.h"
#include "eight_bit_text.h"
#include "link_harvest.h"
#include "test_server.h"
#include "twebbrowser.h"
#include "upload_files_http_post.h"
#include "upload_texts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTimeBar = 1.5;
constexpr double kMemoryFileFactor = 1.3;
constexpr double kMemoryAllowanceMiB = 80;

// The post address of a fresh upload page: each page's session takes one upload.
std::string FreshPostAddress(const std::string& host) {
    httplib::Client client("http://" + host);
    const httplib::Result page = client.Get(std::string(StartPagePath));
    const std::string action = "action=\"/";
    const size_t at = page ? page->body.find(action) : std::string::npos;
    if (at == std::string::npos)
        return {};
    const size_t from = at + action.size();
    return "http://" + host + "/" + page->body.substr(from, page->body.find('"', from) - from) +
           std::string(UploadActionSuffix);
}

// The child: the post as the Upload button makes it. Prints whether the answer carries a
// link, the post's own seconds, and the link.
int PostInChild(int argc, char** argv, const std::string& url, const std::string& path) {
    QApplication application(argc, argv);
    QWidget window;
    TWebBrowser browser(&window);
    QElapsedTimer post;
    post.start();
    UploadFilesHttpPost(&browser, url, {}, {}, {std::string(UploadFieldName)}, {path}, window,
                        QStringLiteral("Uploading..."));
    const double seconds = double(post.nsecsElapsed()) / 1e9;
    const std::string page = ToEightBit(browser.Document()->documentElement()->outerHTML());
    const bool answered = page.find(AnswerMarker) != std::string::npos;
    std::printf("%d %.4f %s\n", answered ? 1 : 0, seconds, HarvestAnswer(page, "h").name.c_str());
    return answered ? 0 : 1;
}

bool Measure(const std::string& self, orvanta::service::TestServer& server, const fs::path& folder,
             uint64_t mebibytes) {
    const uint64_t size = mebibytes << 20;
    const fs::path source = folder / "source.bin";
    WriteSampleFile(source, size);
    const size_t storedBefore = server.storedCount();

    sync();
    const ChildRun curl = Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-F",
                               "upload[]=@" + source.string(), FreshPostAddress(server.host())});
    const ChildRun post = Run({self, "--post", FreshPostAddress(server.host()), source.string()});
    int answered = 0;
    double postSeconds = 0;
    std::sscanf(post.output.c_str(), "%d %lf", &answered, &postSeconds);
    const bool stored = curl.status == 0 && curl.output == "200" && answered &&
                        server.storedCount() == storedBefore + 2;

    const double ratio = postSeconds / curl.seconds;
    const double peakMiB = double(post.peakKiB) / 1024;
    const double memoryBarMiB = kMemoryFileFactor * double(mebibytes) + kMemoryAllowanceMiB;
    std::printf("%5llu MiB  curl %.3f s %6.1f MiB  |  post %.3f s (process %.3f s) %6.1f MiB "
                "(%.2fx the file)  ratio %.2f  %.0f MB/s  %s\n",
                static_cast<unsigned long long>(mebibytes), curl.seconds,
                double(curl.peakKiB) / 1024, postSeconds, post.seconds, peakMiB,
                peakMiB / double(mebibytes), ratio, double(size) / postSeconds / 1e6,
                stored ? "both stored" : "NOT STORED");
    std::fflush(stdout);
    fs::remove(source);
    return stored && ratio <= kTimeBar && peakMiB <= memoryBarMiB;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--post")
        return PostInChild(argc, argv, argv[2], argv[3]);

    const std::vector<uint64_t> sizes = SizesInMiB(argc, argv, {64});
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
    std::printf("bar (<= %.1fx curl, <= %.1fx the file + %.0f MiB): %s\n", kTimeBar,
                kMemoryFileFactor, kMemoryAllowanceMiB, met ? "met" : "NOT met");
    return met ? 0 : 1;
}
