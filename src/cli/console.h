#pragma once

#include <QIODevice>
#include <memory>

namespace orvanta {

class InterruptWatch;

// Where a command reads and writes: the process's standard streams, or buffers in a test.
struct Console {
    QIODevice* in = nullptr;
    QIODevice* out = nullptr;
    QIODevice* err = nullptr;
    // Standard error is a terminal: progress lines are drawn there.
    bool terminal = false;
    // Standard input is a terminal: a hashcode read from it is typed or pasted by hand.
    bool inputTerminal = false;
    // Columns of that terminal; a progress line longer than this would wrap and break the redraw.
    int columns = 80;
    // Ctrl-C and the like as events of the loop; none in tests.
    InterruptWatch* interrupts = nullptr;
    // The terminal behind standard error, asked for its width at each redraw, so that a window
    // resized meanwhile is drawn at its new width; -1: `columns` holds.
    int terminalDescriptor = -1;
};

// The terminal's width now, or `columns` when it cannot tell.
int CurrentColumns(const Console& console);

// The process's own streams, open for the whole run.
class ProcessConsole {
public:
    explicit ProcessConsole(InterruptWatch* interrupts);
    ~ProcessConsole();
    ProcessConsole(const ProcessConsole&) = delete;
    ProcessConsole& operator=(const ProcessConsole&) = delete;

    const Console& console() const { return console_; }

private:
    std::unique_ptr<QIODevice> in_;
    std::unique_ptr<QIODevice> out_;
    std::unique_ptr<QIODevice> err_;
    Console console_;
};

} // namespace orvanta
