/*
 * Changes the service's behaviour step by step from a single-shot timer. Each step makes one
 * change and then starts the timer again with a random wait, so the chain runs until stop(). A
 * service found down is brought up; otherwise a draw decides between going down, behaving and a
 * fault on one of the routes.
 */
#include "fault_switcher.h"

#include "forked_service.h"

using orvanta::service::Route;

namespace {

using namespace std::chrono_literals;

// A stalled answer holds a worker of the service until it stops; it has at least eight.
constexpr int kStallsBeforeRestart = 2;
// Of twenty: the service down (0-2), everything behaving (3-7), a fault on a route (8-19).
constexpr int kFaultChoice = 19;

std::chrono::milliseconds Between(std::mt19937_64& rng, std::chrono::milliseconds low,
                                  std::chrono::milliseconds high) {
    return std::chrono::milliseconds(
        std::uniform_int_distribution<int64_t>(low.count(), high.count())(rng));
}

} // namespace

FaultSwitcher::FaultSwitcher(ForkedService& service, const FaultLimits& limits,
                             std::mt19937_64& rng, FaultTally& tally)
    : service_(service), limits_(limits), rng_(rng), tally_(tally) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { step(Pick::AtRandom); });
}

void FaultSwitcher::start(std::vector<Route> routes) {
    routes_ = std::move(routes);
    // The first step makes no draw, so a service that is up gets a fault at once. routes must not
    // be empty, since step() indexes up to size() - 1.
    step(Pick::Fault);
}

// The timer stops first, so no later step can undo the clean-up. Going down ends the stalled
// answers; comeUp() is also needed when the last step left the service down.
void FaultSwitcher::stop() {
    timer_.stop();
    if (stallsSinceRestart_ > 0)
        service_.goDown();
    service_.comeUp();
    stallsSinceRestart_ = 0;
    service_.behave();
}

void FaultSwitcher::step(Pick pick) {
    if (service_.isDown()) {
        service_.comeUp();
        stallsSinceRestart_ = 0;
        timer_.start(Between(rng_, 100ms, 800ms));
        return;
    }
    const int choice =
        pick == Pick::Fault ? kFaultChoice : std::uniform_int_distribution<int>(0, 19)(rng_);
    // After two stalls the next step takes the service down whatever was drawn, so held workers do
    // not pile up.
    if (choice < 3 || stallsSinceRestart_ >= kStallsBeforeRestart) {
        service_.goDown();
        ++tally_.byKind["service down"];
        timer_.start(Between(rng_, 100ms, 2500ms));
        return;
    }
    if (choice < 8) {
        service_.behave();
    } else {
        const Route route =
            routes_[std::uniform_int_distribution<size_t>(0, routes_.size() - 1)(rng_)];
        const Fault fault = RandomFault(route, limits_, rng_);
        service_.misbehave(route, fault.misbehaviour);
        ++tally_.byKind[fault.kind];
        if (fault.misbehaviour.stall)
            ++stallsSinceRestart_;
    }
    timer_.start(Between(rng_, 50ms, 800ms));
}
