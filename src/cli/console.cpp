#include "console.h"

#include <QFile>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

std::unique_ptr<QIODevice> OpenStream(int descriptor, QIODevice::OpenMode mode) {
    auto file = std::make_unique<QFile>();
    // Unbuffered: lines reach the terminal or the pipe as they are written, in order across the
    // two output streams.
    file->open(descriptor, mode | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    return file;
}

} // namespace

ProcessConsole::ProcessConsole(InterruptWatch* interrupts)
    : in_(OpenStream(STDIN_FILENO, QIODevice::ReadOnly)),
      out_(OpenStream(STDOUT_FILENO, QIODevice::WriteOnly)),
      err_(OpenStream(STDERR_FILENO, QIODevice::WriteOnly)) {
    console_.in = in_.get();
    console_.out = out_.get();
    console_.err = err_.get();
    console_.interrupts = interrupts;
    console_.terminal = isatty(STDERR_FILENO) == 1;
    winsize size{};
    if (console_.terminal && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        console_.columns = size.ws_col;
}

ProcessConsole::~ProcessConsole() = default;
