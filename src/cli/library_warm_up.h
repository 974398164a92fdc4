#pragma once

#include <thread>

namespace orvanta {

// libcurl's and OpenSSL's set-up (their configuration: a millisecond) done on a thread of its own
// while the program starts, for a command that transfers: its first client finds it done, or
// waits for the rest of it. Made after the signals are blocked, so that the thread keeps them
// blocked.
class LibraryWarmUp {
public:
    explicit LibraryWarmUp(bool wanted);
    ~LibraryWarmUp();
    LibraryWarmUp(const LibraryWarmUp&) = delete;
    LibraryWarmUp& operator=(const LibraryWarmUp&) = delete;

private:
    std::thread thread_;
};

} // namespace orvanta
