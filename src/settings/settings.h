#pragma once

#include "builtin_settings.h"

#include <chrono>
#include <string>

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

    // Every network operation gives up when it cannot connect, or when no byte moves, for this long.
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds idleTimeout{60000};
};
