#include "console.h"

#include <QFile>
#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orvanta {

namespace {

// Standard input read as the system hands it over. QFile reads a terminal until its buffer is
// full or the input ends, so one Ctrl-D after the pasted lines would not end it: it took three.
class InputStream : public QIODevice {
public:
    InputStream() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 size) override {
        while (true) {
            const ssize_t count = ::read(STDIN_FILENO, data, size_t(size));
            if (count >= 0 || errno != EINTR)
                return count;
        }
    }
    qint64 writeData(const char*, qint64) override { return -1; }
};

std::unique_ptr<QIODevice> OpenStream(int descriptor, QIODevice::OpenMode mode) {
    auto file = std::make_unique<QFile>();
    // Unbuffered: lines reach the terminal or the pipe as they are written, in order across the
    // two output streams.
    file->open(descriptor, mode | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
    return file;
}

} // namespace

ProcessConsole::ProcessConsole(InterruptWatch* interrupts)
    : in_(std::make_unique<InputStream>()), out_(OpenStream(STDOUT_FILENO, QIODevice::WriteOnly)),
      err_(OpenStream(STDERR_FILENO, QIODevice::WriteOnly)) {
    console_.in = in_.get();
    console_.out = out_.get();
    console_.err = err_.get();
    console_.interrupts = interrupts;
    console_.terminal = isatty(STDERR_FILENO) == 1;
    console_.inputTerminal = isatty(STDIN_FILENO) == 1;
    if (console_.terminal)
        console_.terminalDescriptor = STDERR_FILENO;
    console_.columns = CurrentColumns(console_);
}

ProcessConsole::~ProcessConsole() = default;

int CurrentColumns(const Console& console) {
    winsize size{};
    if (console.terminalDescriptor >= 0 &&
        ioctl(console.terminalDescriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return console.columns;
}

} // namespace orvanta
