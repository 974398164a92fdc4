// The service's executable refusing a data folder it cannot have: held by another service, or
// read-only.
#include "test_server.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace orvanta::service;

namespace {

struct ShellRun {
    int status = -1;
    std::string output;
};

// The command through the shell, its standard output and error together.
ShellRun Shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        run.output.append(buffer, got);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// Never listens: the data folder is refused first.
std::string ServiceOn(const std::string& folder) {
    return Quoted(ORVANTA_SERVICE_EXECUTABLE) + " --listen 127.0.0.1:1 --data-dir " +
           Quoted(folder);
}

} // namespace

TEST(ServiceProcess, ExitsWhenAnotherServiceHoldsTheFolder) {
    const TestServer first;
    const ShellRun second = Shell(ServiceOn(first.dataDir()));
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_NE(second.output.find("The data folder " + first.dataDir().string() +
                                 " is in use by another service (process " +
                                 std::to_string(::getpid()) + ")"),
              std::string::npos)
        << second.output;
}

TEST(ServiceProcess, NamesAReadOnlyFolder) {
    // A read-only file system of its own, in a user and mount namespace, so that no privilege
    // (and no root, who may write anywhere else) is needed.
    const TestServer scratch;
    const std::string mountPoint = (scratch.dataDir() / "read-only").string();
    const std::string inside = "mkdir -p " + Quoted(mountPoint) + " && unshare -rm sh -c " +
                               Quoted("mount -t tmpfs -o ro tmpfs " + mountPoint + " || exit 77; " +
                                      ServiceOn(mountPoint + "/data"));
    const ShellRun run = Shell(inside);
    if (run.status == 77 || run.output.find("unshare:") != std::string::npos)
        GTEST_SKIP() << "no user namespaces here: " << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("The data folder " + mountPoint +
                              "/data is on a read-only file "
                              "system"),
              std::string::npos)
        << run.output;
}
