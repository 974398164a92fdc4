#pragma once

namespace orvanta {

// What `orvanta` tells its caller.
enum class ExitStatus {
    AllDone = 0,    // every file placed (or uploaded)
    SomeFailed = 1, // some file failed, or the input could not be read
    Usage = 2,      // the command line itself is wrong
};

inline int ToExitCode(ExitStatus status) {
    return int(status);
}

} // namespace orvanta
