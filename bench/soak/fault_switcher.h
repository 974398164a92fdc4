#pragma once

#include "fault_plan.h"
#include "fault_tally.h"

#include <QObject>
#include <QTimer>
#include <random>
#include <vector>

class ForkedService;

// Switches the service's faults at random while a road runs: a fault on one of the road's routes,
// everything behaving for a while, or the service down. It runs from the event loop, so it goes
// on inside the window's own waits.
class FaultSwitcher : public QObject {
public:
    FaultSwitcher(ForkedService& service, const FaultLimits& limits, std::mt19937_64& rng,
                  FaultTally& tally);

    void start(std::vector<orvanta::service::Route> routes);
    // Everything behaves again: no fault, the service up, and restarted when a stalled answer
    // may still hold one of its workers.
    void stop();

private:
    enum class Pick { Fault, AtRandom };
    void step(Pick pick);

    ForkedService& service_;
    FaultLimits limits_;
    std::mt19937_64& rng_;
    FaultTally& tally_;
    std::vector<orvanta::service::Route> routes_;
    int stallsSinceRestart_ = 0;
    QTimer timer_;
};
