/*
 * Ends a child process with SIGTERM, then with SIGKILL if it has not finished within five seconds.
 */
#include "owned_process.h"

#include <csignal>

namespace orvanta {

OwnedProcess::~OwnedProcess() {
    stop();
}

void OwnedProcess::stop() {
    if (state() != QProcess::Running)
        return;
    ::kill(pid_t(processId()), SIGTERM);
    if (!waitForFinished(5000)) {
        ::kill(pid_t(processId()), SIGKILL);
        waitForFinished(5000);
    }
}

} // namespace orvanta
