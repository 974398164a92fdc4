#include "request_pause.h"

#include <microhttpd.h>

namespace orvanta::service {

// Suspended under the lock, so that a wake that comes after it always finds it suspended.
RequestPause::Outcome RequestPause::suspend() {
    std::lock_guard lock(mutex_);
    if (closing_ || !connection_)
        return Outcome::Closing;
    if (woken_) {
        woken_ = false;
        return Outcome::GoOn;
    }
    suspended_ = true;
    MHD_suspend_connection(connection_);
    return Outcome::Suspended;
}

// Resumed outside the lock: libmicrohttpd takes locks of its own there. The connection cannot
// end meanwhile, as it is still suspended.
void RequestPause::wake() {
    MHD_Connection* resumed = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!connection_)
            return;
        if (suspended_) {
            suspended_ = false;
            resumed = connection_;
        } else {
            woken_ = true;
        }
    }
    if (resumed)
        MHD_resume_connection(resumed);
}

void RequestPause::end() {
    std::lock_guard lock(mutex_);
    connection_ = nullptr;
}

void RequestPause::close() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake();
}

} // namespace orvanta::service
