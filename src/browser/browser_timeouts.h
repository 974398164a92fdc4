#pragma once

#include <chrono>

// Connect: no request sent yet. Idle: no byte moved either way.
struct BrowserTimeouts {
    std::chrono::milliseconds connect{30000};
    std::chrono::milliseconds idle{60000};
};
