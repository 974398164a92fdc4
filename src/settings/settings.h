#pragma once

#include "builtin_settings.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvanta {

// Everything the window and the network layers take from their creator. main() passes the
// built-in values; tests pass a test server's address and shorter periods.
struct Settings {
    std::string serviceHost = builtin::ServiceHost;
    std::string serviceBrandWord = builtin::ServiceBrandWord;
    std::string agentName = builtin::AgentName;
    std::string hashcodeAlphabet = builtin::HashcodeAlphabet;

    std::chrono::milliseconds timer1Interval{1000};
    std::chrono::milliseconds timer2Interval{10000};
    std::chrono::milliseconds queuePause{1000};

    // Every network operation gives up when it cannot connect for this long, or when it moves
    // fewer than lowSpeedLimit bytes a second over idleTimeout.
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds idleTimeout{60000};
    uint64_t lowSpeedLimit = 1024;
    // The command line's limits: a whole transfer's time, and its bytes a second each way.
    std::optional<std::chrono::milliseconds> maxTime;
    std::optional<uint64_t> rateLimit;
};

} // namespace orvanta
