// What a short run of `orvanta` costs beside curl: the version alone (loading and starting the
// program), and one 1 MiB download from the reference service on loopback (orvanta download -q
// into an empty folder, curl -o). Each round runs each command ten times, the two taking turns
// at going first, and counts the sums; seven rounds (five at least) after one run of each that
// is not counted.
//
//   BUILD/bench/cli/startup_bench [ROUNDS [MiB]]
//
// Bar: the median of the rounds' download ratios (orvanta / curl) at most 1.2.
#include "child_run.h"
#include "hashcode_pairs.h"
#include "test_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kBar = 1.2;
constexpr int kRunsPerRound = 10;

using Command = std::vector<std::string>;

// Wall seconds of kRunsPerRound runs, each after `before` (not counted); false in ok when one
// failed.
double Runs(const Command& command, const std::function<void()>& before, bool& ok) {
    double seconds = 0;
    for (int i = 0; i < kRunsPerRound; ++i) {
        before();
        const ChildRun run = Run(command);
        ok = ok && run.status == 0;
        seconds += run.seconds;
    }
    return seconds / kRunsPerRound;
}

// The median ratio of the rounds, printed with the round figures.
double Compare(const std::string& what, const Command& ours, const Command& theirs,
               const std::function<void()>& before, int rounds, bool& ok) {
    Runs(ours, before, ok);
    Runs(theirs, before, ok);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double mine = 0;
        double peer = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0))
                mine = Runs(ours, before, ok);
            else
                peer = Runs(theirs, before, ok);
        }
        ratios.push_back(mine / peer);
        std::printf("  %s round %d: orvanta %.1f ms, curl %.1f ms, ratio %.3f\n", what.c_str(),
                    round + 1, mine * 1000, peer * 1000, ratios.back());
        std::fflush(stdout);
    }
    const double median = Median(ratios);
    std::printf("%s: ratio median %.3f (min %.3f, max %.3f)\n", what.c_str(), median,
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    std::fflush(stdout);
    return median;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    const uint64_t mebibytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;

    const fs::path work = fs::temp_directory_path() / ("startup-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    bool ok = true;
    double median = 0;
    {
        orvanta::service::TestServer server;
        const fs::path source = work / "sample.bin";
        WriteSampleFile(source, mebibytes << 20);
        const std::string url = "http://" + server.host() + server.storeFile("sample.bin", source);
        const fs::path code = work / "hashcode.txt";
        {
            std::ofstream out(code, std::ios::binary);
            out << orvanta::HashcodePairText(orvanta::EncodeHashcodePair(url, "sample.bin"));
        }
        const fs::path ours = work / "orvanta";
        const fs::path theirs = work / "curl";

        Compare(
            "version", {ORVANTA_PROGRAM, "--version"}, {"curl", "--version"}, [] {}, rounds, ok);
        // Each download goes into an empty folder, with no dirty pages left by the one before.
        const auto fresh = [&] {
            for (const fs::path& folder : {ours, theirs}) {
                fs::remove_all(folder);
                fs::create_directories(folder);
            }
            sync();
        };
        median = Compare(std::to_string(mebibytes) + " MiB download",
                         {ORVANTA_PROGRAM, "download", "-q", "-d", ours.string(), code.string()},
                         {"curl", "-s", "--fail", "-o", (theirs / "sample.bin").string(), url},
                         fresh, rounds, ok);
        ok = ok && SameContents(source, ours / "sample.bin") &&
             SameContents(source, theirs / "sample.bin");
    }
    fs::remove_all(work);
    const bool met = ok && median <= kBar;
    std::printf("bar (download median <= %.1fx curl, every run whole): %s\n", kBar,
                met ? "met" : "NOT met");
    return met ? 0 : 1;
}
