/*
 * Runs the service in a forked child and steers it over a socket pair with one-line commands. The
 * child first reports its address and data folder, then answers each command line with "ok" or an
 * error, and the parent waits for that answer before it goes on. Either side learns that the other
 * is gone from the end of the stream, which is why both close the end they do not use right after
 * the fork.
 */
#include "forked_service.h"

#include "soak_service.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Commands and answers are short lines: a byte at a time is plenty.
bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c = 0;
    while (true) {
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // The end of the stream or a read error; a line without its newline does not count.
        if (got <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

// send() may take part of the text, so the loop goes on from what was written.
bool WriteAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        // A service that is gone must not end the soak by a signal: the caller says so.
        const ssize_t put = send(fd, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        written += size_t(put);
    }
    return true;
}

void Carry(SoakService& service, const ServiceCommand& command) {
    switch (command.kind) {
    case ServiceCommand::Kind::Misbehave:
        service.misbehave(command.route, command.misbehaviour);
        break;
    case ServiceCommand::Kind::Behave:
        service.behave();
        break;
    case ServiceCommand::Kind::Down:
        service.goDown();
        break;
    case ServiceCommand::Kind::Up:
        service.comeUp();
        break;
    // Nothing to carry out: Serve() answers first and then leaves its loop.
    case ServiceCommand::Kind::Quit:
        break;
    }
}

// The child's whole life: the service, then commands until "quit" or the soak is gone.
[[noreturn]] void Serve(int fd) {
    int status = 0;
    try {
        // Owned inside the try block so that it is destroyed before _exit(), which runs no
        // destructors.
        auto service = std::make_unique<SoakService>();
        WriteAll(fd, "ok " + service->host() + ' ' + service->dataDir().string() + '\n');
        std::string line;
        while (ReadLine(fd, line)) {
            const std::optional<ServiceCommand> command = DecodeCommand(line);
            if (!command) {
                WriteAll(fd, "error not a command: " + line + '\n');
                continue;
            }
            Carry(*service, *command);
            WriteAll(fd, "ok\n");
            if (command->kind == ServiceCommand::Kind::Quit)
                break;
        }
    } catch (const std::exception& error) {
        // During start-up this line takes the place of the greeting and ends up in the
        // constructor's exception; later it is the answer to the command that failed.
        WriteAll(fd, std::string("error ") + error.what() + '\n');
        status = 1;
    }
    // _exit() skips the exit handlers and static destructors the child inherited from the parent.
    _exit(status);
}

} // namespace

ForkedService::ForkedService() {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error(std::string("Cannot make a socket pair: ") + std::strerror(errno));
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    child_ = fork();
    if (child_ < 0)
        throw std::runtime_error(std::string("Cannot fork the service: ") + std::strerror(errno));
    if (child_ == 0) {
        // With its own copy of the parent's end open, the child would never read the end of the
        // stream when the parent dies.
        ours.reset();
        Serve(theirs.get());
    }
    // Likewise here: with this end still open, the ReadLine below would wait forever for a child
    // that died silently.
    theirs.reset();
    channel_ = std::move(ours);

    std::string line;
    if (!ReadLine(channel_.get(), line) || line.rfind("ok ", 0) != 0) {
        waitpid(child_, nullptr, 0);
        throw std::runtime_error("The service did not start: " + line);
    }
    std::istringstream words(line.substr(3));
    words >> host_;
    std::getline(words >> std::ws, dataDir_);
}

ForkedService::~ForkedService() {
    ServiceCommand quit;
    quit.kind = ServiceCommand::Kind::Quit;
    // The answer is not read. The child may find the channel closed when it sends "ok", which
    // MSG_NOSIGNAL turns into a plain failure.
    WriteAll(channel_.get(), EncodeCommand(quit));
    channel_.reset(); // the service also ends when it reads the end of the channel
    waitpid(child_, nullptr, 0);
}

void ForkedService::call(const ServiceCommand& command) {
    std::string answer;
    if (!WriteAll(channel_.get(), EncodeCommand(command)) || !ReadLine(channel_.get(), answer))
        throw std::runtime_error("The service process is gone.");
    if (answer != "ok")
        throw std::runtime_error("The service process says: " + answer);
}

void ForkedService::misbehave(orvanta::service::Route route,
                              const orvanta::service::Misbehaviour& m) {
    ServiceCommand command;
    command.kind = ServiceCommand::Kind::Misbehave;
    command.route = route;
    command.misbehaviour = m;
    call(command);
}

void ForkedService::behave() {
    call({ServiceCommand::Kind::Behave, {}, {}});
}

void ForkedService::goDown() {
    call({ServiceCommand::Kind::Down, {}, {}});
    // Set after the answer, so a call that throws leaves the flag as it was.
    down_ = true;
}

void ForkedService::comeUp() {
    call({ServiceCommand::Kind::Up, {}, {}});
    down_ = false;
}
