// `orvanta download` beside curl, from the reference service on loopback: one 1 GiB file (curl
// -o), and 64 files of 16 MiB 4, 16 and 64 at a time (orvanta -j N, curl -Z --parallel-max N). The
// two alternate, who goes first swapping each round, seven rounds (five at least) after one run of
// each that is not counted; each run is a fresh process, so its wall time and peak memory are its
// own.
//
//   BUILD/bench/cli/cli_bench [ROUNDS [SINGLE_MiB [COUNT EACH_MiB [JOBS...]]]]
//
// Bar: the median of the rounds' ratios (orvanta / curl) at most 1.0, and orvanta's peak memory
// in every round at most 80 MiB, or 32 MiB and 2 MiB a job where that is more.
#include "child_run.h"
#include "hashcode_pairs.h"
#include "test_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace orvanta;

namespace fs = std::filesystem;

constexpr double kTimeBar = 1.0;
constexpr double kMemoryFloorMiB = 80;
constexpr double kMemoryBaseMiB = 32;
constexpr double kMemoryPerJobMiB = 2;

double MemoryBarMiB(int jobs) {
    return std::max(kMemoryFloorMiB, kMemoryBaseMiB + kMemoryPerJobMiB * jobs);
}

struct Sample {
    std::string name;
    std::string url;
    fs::path source;
};

// A fresh, empty folder for one run's files.
fs::path Fresh(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

bool Measure(const std::string& what, const std::vector<Sample>& samples, int jobs,
             const fs::path& work, int rounds) {
    const fs::path code = work / "hashcode.txt";
    {
        std::ofstream out(code, std::ios::binary);
        for (const Sample& sample : samples)
            out << HashcodePairText(EncodeHashcodePair(sample.url, sample.name));
    }
    const fs::path ours = work / "orvanta";
    const fs::path theirs = work / "curl";
    std::vector<std::string> curl = {"curl", "-s", "--no-progress-meter", "--fail"};
    if (samples.size() > 1)
        curl.insert(curl.end(), {"-Z", "--parallel-max", std::to_string(jobs)});
    for (const Sample& sample : samples)
        curl.insert(curl.end(), {"-o", (theirs / sample.name).string(), sample.url});
    const std::vector<std::string> orvanta = {
        ORVANTA_PROGRAM,      "download", "-q",          "-j",
        std::to_string(jobs), "-d",       ours.string(), code.string()};

    // One run of each first, not counted: the server's files come into the page cache, and the
    // first run does not pay for it alone.
    for (const auto& [folder, command] : {std::pair{ours, orvanta}, std::pair{theirs, curl}}) {
        Fresh(folder);
        sync();
        Run(command);
    }
    std::vector<double> ratios;
    double peakMiB = 0;
    double curlPeakMiB = 0;
    bool identical = true;
    for (int round = 0; round < rounds; ++round) {
        ChildRun mine, peer;
        // Each run starts with no dirty pages: the write-back of the files written before would
        // otherwise throttle whichever runs later.
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == (round % 2 == 0);
            Fresh(oursNow ? ours : theirs);
            sync();
            (oursNow ? mine : peer) = Run(oursNow ? orvanta : curl);
        }
        for (const Sample& sample : samples)
            identical = identical && SameContents(sample.source, ours / sample.name) &&
                        SameContents(sample.source, theirs / sample.name);
        identical = identical && mine.status == 0 && peer.status == 0;
        ratios.push_back(mine.seconds / peer.seconds);
        peakMiB = std::max(peakMiB, double(mine.peakKiB) / 1024);
        curlPeakMiB = std::max(curlPeakMiB, double(peer.peakKiB) / 1024);
        std::printf("  %s round %d: orvanta %.3f s %.1f MiB, curl %.3f s %.1f MiB, ratio %.3f\n",
                    what.c_str(), round + 1, mine.seconds, double(mine.peakKiB) / 1024,
                    peer.seconds, double(peer.peakKiB) / 1024, ratios.back());
        std::fflush(stdout);
    }
    fs::remove_all(ours);
    fs::remove_all(theirs);
    const double median = Median(ratios);
    std::printf("%s: ratio median %.3f (min %.3f, max %.3f), peak orvanta %.1f MiB (curl %.1f "
                "MiB, bar %.0f MiB), %s\n",
                what.c_str(), median, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), peakMiB, curlPeakMiB,
                MemoryBarMiB(jobs), identical ? "identical" : "DIFFERENT");
    std::fflush(stdout);
    return identical && median <= kTimeBar && peakMiB <= MemoryBarMiB(jobs);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    const uint64_t singleMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const uint64_t count = argc > 4 ? std::strtoull(argv[3], nullptr, 10) : 64;
    const uint64_t eachMiB = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 16;
    std::vector<int> parallel;
    for (int i = 5; i < argc; ++i)
        parallel.push_back(std::max(1, std::atoi(argv[i])));
    if (parallel.empty())
        parallel = {4, 16, 64};

    const fs::path work = fs::temp_directory_path() / ("cli-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "sources");
    bool met = true;
    {
        orvanta::service::TestServer server;
        const auto sample = [&](const std::string& name, uint64_t mebibytes) {
            const fs::path source = work / "sources" / name;
            WriteSampleFile(source, mebibytes << 20);
            return Sample{name, "http://" + server.host() + server.storeFile(name, source), source};
        };
        std::vector<Sample> one = {sample("single.bin", singleMiB)};
        met = Measure("1 x " + std::to_string(singleMiB) + " MiB", one, 1, work, rounds) && met;
        std::vector<Sample> many;
        for (uint64_t i = 0; i < count; ++i)
            many.push_back(sample("part" + std::to_string(i) + ".bin", eachMiB));
        for (const int jobs : parallel)
            met = Measure(std::to_string(count) + " x " + std::to_string(eachMiB) + " MiB, " +
                              std::to_string(jobs) + " at a time",
                          many, jobs, work, rounds) &&
                  met;
    }
    fs::remove_all(work);
    std::printf("bar (median <= %.1fx curl, peak within each case's bar): %s\n", kTimeBar,
                met ? "met" : "NOT met");
    return met ? 0 : 1;
}
