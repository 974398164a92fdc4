#pragma once

#include <QElapsedTimer>

namespace orvanta {

// Handles the window's events after every read of a transfer, at a small part of a read's cost.
// A full pass of the event loop (input, timers, sockets) costs about a microsecond, as much as
// the whole of a read: it runs when a millisecond has gone by since the last one, so input and
// timers are at most that late (a frame lasts 16 ms). Posted events (painting, queued calls,
// deferred deletes) are handled after every read.
class ReadPump {
public:
    ReadPump();
    void afterRead(); // other handlers may run here

private:
    QElapsedTimer sinceFullPass_;
};

} // namespace orvanta
