#pragma once

#include "owned_descriptor.h"

#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace orvanta {

// Ctrl-C (SIGINT), SIGTERM and SIGHUP as events of the loop, so that a run can stop cleanly: its
// part files flushed and kept. Without a handler, or once the run has stopped, the signal ends
// the process as it would have, so that a calling shell sees it.
class InterruptWatch {
public:
    // Call first thing in main(), before any thread starts: threads inherit the blocked signals.
    static void blockSignals();

    InterruptWatch(); // needs the application object
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Runs handler at the signal instead of ending the process; an empty one lets the signals
    // end it again, at once when one was caught.
    void setHandler(std::function<void()> handler);
    // The signal caught, 0 for none.
    int caught() const { return caught_; }
    // Ends the process by the signal caught, as its default action does.
    [[noreturn]] void endByCaughtSignal() const;

private:
    void onSignal();

    OwnedDescriptor descriptor_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> handler_;
    int caught_ = 0;
};

} // namespace orvanta
