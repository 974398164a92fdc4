// The reference service under load: 64 clients upload and download at once for a minute, while
// the service is killed (SIGKILL) halfway and started again on the same data folder and port.
// Afterwards every answered upload is downloaded again, the service is stopped, and its index is
// opened read-only: every row's file must exist with its size and SHA-256, and every answered
// upload must come back byte for byte. Loopback only; the service runs as a child in a fresh
// folder under $TMPDIR, removed after a clean run and kept (with the service's log) otherwise.
//
//   BUILD/bench/service_load/service_load [--seconds N] [--service PATH]
//
// N defaults to 60; PATH to this build's orvanta-service. Exit status 0 when nothing was lost,
// corrupted or served partial, no request failed except around the restart, and the service
// restarted and stopped cleanly; 1 otherwise; 2 for a usage error; 3 when the run overran its
// time bound.
#include "final_check.h"
#include "index_audit.h"
#include "load_client.h"
#include "load_ledger.h"
#include "restart_window.h"
#include "service_process.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvanta::load;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;
constexpr int kDefaultSeconds = 60;
constexpr auto kOutage = 1s; // between the kill and the restart, so that refusals are met
constexpr auto kStopGrace = 20s;
constexpr unsigned kChecksBoundSeconds = 300; // beyond the load itself
constexpr std::size_t kReasonsShown = 10;

constexpr const char* kUsage = "Usage: service_load [--seconds N] [--service PATH]\n";

struct Options {
    int seconds = kDefaultSeconds;
    std::filesystem::path service = ORVANTA_SERVICE_EXECUTABLE;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 == argc)
            return false;
        const std::string value = argv[++i];
        if (argument == "--seconds") {
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), options.seconds);
            if (error != std::errc() || end != value.data() + value.size() || options.seconds < 2)
                return false;
        } else if (argument == "--service") {
            options.service = value;
        } else {
            return false;
        }
    }
    return true;
}

void Overran(int) {
    static constexpr char kMessage[] = "service_load: the run overran its time bound\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(3);
}

// A fresh folder, removed when it goes unless the run failed.
class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-load-XXXXXX");
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("Cannot make a folder under " +
                                     std::filesystem::temp_directory_path().string());
        path_ = pattern;
    }
    ~WorkFolder() {
        std::error_code ignored;
        if (!keep_)
            std::filesystem::remove_all(path_, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

struct Tally {
    std::size_t verified = 0;
    std::size_t lost = 0;
    std::size_t corrupted = 0;
    std::size_t partial = 0;
    std::size_t unansweredRows = 0;
    std::vector<std::string> reasons;

    void count(const UploadFate& fate) {
        switch (fate.fate) {
        case Fate::Verified:
            ++verified;
            return;
        case Fate::Lost:
            ++lost;
            break;
        case Fate::Corrupted:
            ++corrupted;
            break;
        case Fate::Partial:
            ++partial;
            break;
        }
        if (reasons.size() < kReasonsShown)
            reasons.push_back(fate.reason);
    }
};

// Answered uploads by what the service gives back and what its index holds; then the rows no
// answer named (uploads cut off by the kill between storing and answering).
Tally Judge(const LoadLedger& ledger, const std::vector<UploadFate>& downloads,
            const IndexAudit& audit) {
    Tally tally;
    std::set<std::string> answeredIds;
    const auto& answered = ledger.answered();
    for (std::size_t i = 0; i < answered.size(); ++i) {
        answeredIds.insert(answered[i].id);
        tally.count(Worse(downloads[i], FateInIndex(audit, answered[i])));
    }
    for (const auto& [id, row] : audit.rows) {
        if (answeredIds.contains(id))
            continue;
        ++tally.unansweredRows;
        if (!ledger.wasSent(row.sha256))
            tally.count({Fate::Corrupted, id + ": stored bytes match no file that was sent"});
        else if (row.file.fate != Fate::Verified)
            tally.count(row.file);
    }
    return tally;
}

double MiB(std::uint64_t bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

void PrintErrors(const char* heading, const std::map<std::string, std::size_t>& errors) {
    std::printf("%s:%s\n", heading, errors.empty() ? " none" : "");
    for (const auto& [kind, count] : errors)
        std::printf("  %-60s %zu\n", kind.c_str(), count);
}

int Run(const Options& options) {
    WorkFolder work;
    const std::filesystem::path dataDir = work.path() / "data";
    const std::filesystem::path log = work.path() / "service.log";
    ServiceProcess service(options.service, dataDir, FreeLoopbackPort(), log);
    service.start();

    std::signal(SIGALRM, Overran);
    ::alarm(unsigned(options.seconds) + kChecksBoundSeconds);

    RestartWindow restart;
    LoadLedger ledger;
    std::atomic<bool> abandon{false};
    std::string restartFailure;
    double restartSeconds = 0;
    const auto start = Clock::now();
    {
        std::vector<ClientSetup> setups(kClients);
        std::vector<std::jthread> clients;
        for (int i = 0; i < kClients; ++i) {
            setups[i] = {.index = i,
                         .port = service.port(),
                         .scratch = work.path() / "scratch" / std::to_string(i),
                         .deadline = start + std::chrono::seconds(options.seconds),
                         .restart = &restart,
                         .ledger = &ledger,
                         .abandon = &abandon};
            clients.emplace_back(RunClient, std::cref(setups[i]));
        }
        std::this_thread::sleep_until(start + std::chrono::seconds(options.seconds) / 2);
        const auto killedAt = Clock::now();
        restart.serviceKilled();
        service.kill();
        std::this_thread::sleep_for(kOutage);
        try {
            service.start();
        } catch (const std::exception& failure) {
            restartFailure = failure.what();
            abandon = true;
        }
        restartSeconds = std::chrono::duration<double>(Clock::now() - killedAt).count();
        restart.serviceBack();
    } // the clients end at the deadline

    const std::vector<UploadFate> downloads =
        restartFailure.empty() ? DownloadAllAgain(ledger.answered(), service.port())
                               : std::vector<UploadFate>(ledger.answered().size(),
                                                         {Fate::Lost, "service not restarted"});
    const bool stoppedCleanly = service.stop(kStopGrace);
    const IndexAudit audit = AuditIndex(dataDir);
    ::alarm(0);
    const Tally tally = Judge(ledger, downloads, audit);
    const LoadLedger::Figures& figures = ledger.figures();

    std::printf("The reference service under load: %d clients for %d s on 127.0.0.1:%d\n", kClients,
                options.seconds, service.port());
    std::printf("killed (SIGKILL) at %d s, answering again %.2f s later\n", options.seconds / 2,
                restartSeconds);
    std::printf("uploads: tried %zu, answered %zu, verified after the restart %zu\n",
                figures.uploadsTried, ledger.answered().size(), tally.verified);
    std::printf("downloads verified during the load: %zu (partial %zu, corrupted %zu)\n",
                figures.downloadsWhole, figures.downloadsPartial, figures.downloadsCorrupted);
    std::printf("traffic: %.0f MiB posted, %.0f MiB downloaded during the load\n",
                MiB(figures.bytesSent), MiB(figures.bytesReceived));
    std::printf("index: %zu rows, %zu stored without an answer (cut off by the kill); "
                "%zu temporary and %zu unindexed files left in the store\n",
                audit.rows.size(), tally.unansweredRows, audit.temporaryFiles,
                audit.unindexedFiles);
    PrintErrors("errors around the restart (expected)", figures.errorsAtRestart);
    PrintErrors("errors at other times", figures.errorsOtherwise);

    const std::size_t partial = tally.partial + figures.downloadsPartial;
    const std::size_t corrupted = tally.corrupted + figures.downloadsCorrupted;
    std::printf("lost %zu, corrupted %zu, partial %zu\n", tally.lost, corrupted, partial);
    for (const std::string& reason : figures.damage)
        std::printf("  during the load: %s\n", reason.c_str());
    for (const std::string& reason : tally.reasons)
        std::printf("  after the load: %s\n", reason.c_str());

    bool passed = tally.lost == 0 && corrupted == 0 && partial == 0;
    if (!restartFailure.empty()) {
        std::printf("FAIL: the restart failed: %s\n", restartFailure.c_str());
        passed = false;
    }
    if (!figures.errorsOtherwise.empty())
        passed = false;
    if (!stoppedCleanly) {
        std::printf("FAIL: the service did not stop cleanly on SIGTERM within %lld s\n",
                    static_cast<long long>(kStopGrace.count()));
        passed = false;
    }
    std::printf("%s\n", passed ? "PASS" : "FAIL");
    if (!passed) {
        work.keep();
        std::printf("kept for inspection: %s (service log: %s)\n", work.path().c_str(),
                    log.c_str());
    }
    return passed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return Run(options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "service_load: %s\n", failure.what());
        return 1;
    }
}
