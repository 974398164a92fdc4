// orvanta-service: the reference file-hosting service. Stops on SIGINT or SIGTERM.
#include "command_line.h"
#include "service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pthread.h>
#include <sys/resource.h>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Each connection takes a descriptor: the soft limit (often 1024) is raised to the hard one.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace orvanta::service;
    CommandLine line;
    try {
        line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), Environment);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvanta-service: %s\n\n%s", error.what(), kUsage);
        return 2;
    }
    if (line.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // The signals are taken by sigwait below; every worker thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    RaiseDescriptorLimit();

    try {
        Service service(line.options);
        const ServiceOptions& options = line.options;
        const std::string files =
            options.s3 ? "the S3 bucket " + options.s3->bucket + " at " + options.s3->endpoint
                       : options.dataDir.string();
        std::fprintf(stderr, "orvanta-service: listening on http://%s:%d/, files in %s%s\n",
                     options.server.host.c_str(), service.port(), files.c_str(),
                     options.database.empty() ? "" : ", index and sessions in PostgreSQL");
        int received = 0;
        sigwait(&stopSignals, &received);
        service.stop();
        std::fprintf(stderr, "orvanta-service: stopped\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvanta-service: %s\n", error.what());
        return 1;
    }
    return 0;
}
