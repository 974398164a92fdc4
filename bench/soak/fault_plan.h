#pragma once

#include "test_server.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

// One misbehaviour for a route, and the words the tally counts it under.
struct Fault {
    std::string kind;
    orvanta::service::Misbehaviour misbehaviour;
};

struct FaultLimits {
    uint64_t largestBody = 0;                // no answer is longer
    std::chrono::milliseconds idleTimeout{}; // the window's; some delays and drips outlast it
};

// A random fault for the route: delays, error statuses, cut-offs, false or missing lengths, slow
// drips, stalls. The download route never gets a fault that no HTTP client can tell from a whole
// answer: a false Content-Length shorter than the body, or a cut answer without a readable length.
Fault RandomFault(orvanta::service::Route route, const FaultLimits& limits, std::mt19937_64& rng);
