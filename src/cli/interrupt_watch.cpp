#include "interrupt_watch.h"

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace orvanta {

namespace {

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void InterruptWatch::blockSignals() {
    const sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptWatch::InterruptWatch() {
    const sigset_t set = WatchedSignals();
    descriptor_ = OwnedDescriptor(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (descriptor_) {
        notifier_ = std::make_unique<QSocketNotifier>(descriptor_.get(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { onSignal(); });
    }
    // Until a handler is set, the signals act as usual on this thread; the threads started
    // later keep them blocked, so that they always come here. Without a watch they act as usual.
    setHandler(nullptr);
}

InterruptWatch::~InterruptWatch() {
    notifier_.reset(); // before the descriptor it watches goes
}

void InterruptWatch::setHandler(std::function<void()> handler) {
    handler_ = std::move(handler);
    if (caught_ != 0 && !handler_)
        endByCaughtSignal();
    const sigset_t set = WatchedSignals();
    pthread_sigmask(handler_ && descriptor_ ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void InterruptWatch::onSignal() {
    signalfd_siginfo info{};
    while (read(descriptor_.get(), &info, sizeof info) == ssize_t(sizeof info)) {
        const bool again = caught_ != 0;
        caught_ = int(info.ssi_signo);
        // A second Ctrl-C does not wait for the clean stop.
        if (!handler_ || again)
            endByCaughtSignal();
        handler_();
    }
}

void InterruptWatch::endByCaughtSignal() const {
    std::signal(caught_, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, caught_);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(caught_);
    std::_Exit(128 + caught_);
}

} // namespace orvanta
