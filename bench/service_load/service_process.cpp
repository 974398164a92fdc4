/*
 * Runs the service as a child process that can be started, killed, started again and stopped.
 * start() returns only once the upload page answers, and throws if the child ends first or takes
 * too long. pid_ is the shared state: it is positive while a child is still to be waited for, and
 * reaped() resets it to -1, which makes a further kill() do nothing.
 */
#include "service_process.h"

#include "test_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvanta::load {

namespace {

constexpr auto kStartBound = std::chrono::seconds(20);
constexpr auto kProbeTimeout = std::chrono::milliseconds(200);
constexpr auto kProbePause = std::chrono::milliseconds(20);
constexpr const char* kHost = "127.0.0.1";

[[noreturn]] void FailWithErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A failed connection and any status but 200 both mean not ready yet, so start() simply asks
// again.
bool UploadPageAnswers(int port) {
    orvanta::service::TestClient client(kHost, port, kProbeTimeout, kProbeTimeout);
    const auto result = client.get("/upload_page.php");
    return result && result->status == 200;
}

std::string Described(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + strsignal(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

} // namespace

int FreeLoopbackPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0)
        FailWithErrno("Cannot open a socket");
    // The port stays 0, which asks the kernel to pick a free one; getsockname then reads back its
    // choice.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // close may overwrite errno, and the message below must give the reason bind or getsockname
    // failed.
    const int savedErrno = errno;
    ::close(socket);
    errno = savedErrno;
    if (!bound)
        FailWithErrno("Cannot find a free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

ServiceProcess::ServiceProcess(std::filesystem::path executable, std::filesystem::path dataDir,
                               int port, std::filesystem::path log)
    : executable_(std::move(executable)), dataDir_(std::move(dataDir)), port_(port),
      log_(std::move(log)) {}

ServiceProcess::~ServiceProcess() {
    if (pid_ > 0)
        kill();
}

void ServiceProcess::start() {
    // Everything the child needs is made before fork: other threads may hold locks it would need.
    const std::vector<std::string> arguments{
        executable_.string(), "--listen",        std::string(kHost) + ":" + std::to_string(port_),
        "--data-dir",         dataDir_.string(), "--quiet"};
    // These pointers borrow from the strings in arguments, which must stay alive and unchanged
    // until execv.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Appending keeps the first run's output when the service is started again. The copies dup2
    // makes lack the close-on-exec flag, so the child's output survives execv.
    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        FailWithErrno("Cannot open " + log_.string());
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, no death signal would come, so the child
        // checks and leaves by itself. The signal is tied to the thread that forked, so start()
        // must be called from one that outlives the service.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        // Keeps the clients' sockets out of the service.
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const int forkErrno = errno;
    ::close(log);
    if (pid_ < 0) {
        errno = forkErrno;
        FailWithErrno("Cannot start " + executable_.string());
    }

    const auto giveUp = std::chrono::steady_clock::now() + kStartBound;
    while (!UploadPageAnswers(port_)) {
        int status = 0;
        // Checked before the time bound, so a child that exits early is reported at once with its
        // status. reaped() has cleared pid_ by then, leaving the destructor nothing to kill.
        if (reaped(false, status))
            throw std::runtime_error(executable_.string() + " ended (" + Described(status) +
                                     ") before it answered; see " + log_.string());
        if (std::chrono::steady_clock::now() > giveUp) {
            kill();
            throw std::runtime_error(executable_.string() + " did not answer on port " +
                                     std::to_string(port_) + " within 20 s; see " + log_.string());
        }
        std::this_thread::sleep_for(kProbePause);
    }
}

void ServiceProcess::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Waits until the process is gone, so that a following start() does not overlap with the old
    // run.
    reaped(true, status);
}

bool ServiceProcess::stop(std::chrono::seconds grace) {
    if (pid_ <= 0)
        return false;
    ::kill(pid_, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + grace;
    int status = 0;
    while (!reaped(false, status)) {
        if (std::chrono::steady_clock::now() > giveUp) {
            kill();
            return false;
        }
        std::this_thread::sleep_for(kProbePause);
    }
    // Only exit status 0 counts as clean; a service that dies from the SIGTERM itself does not.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ServiceProcess::reaped(bool wait, int& status) {
    pid_t ended;
    do {
        ended = ::waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (ended < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child is still running.
    if (ended == 0)
        return false;
    // The kernel may give a reaped pid to another process, so it must not be signalled again.
    pid_ = -1;
    return true;
}

} // namespace orvanta::load
