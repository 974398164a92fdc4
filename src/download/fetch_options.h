#pragma once

#include "builtin_settings.h"

#include <chrono>
#include <string>

// How a fetch talks to the network. The window fills it from its settings.
struct FetchOptions {
    std::string agentName = builtin::AgentName;
    // Gives up when no connection is made for this long ...
    std::chrono::milliseconds connectTimeout{30000};
    // ... or when, once connected, no byte arrives for this long while one is awaited.
    std::chrono::milliseconds idleTimeout{60000};
};
