#pragma once

#include <chrono>
#include <functional>

namespace orvanta {

// Lets the event loop run until the condition holds, or a generous deadline passes (a guard
// against a hang, not a measure of time). Returns whether the condition holds.
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// Lets the event loop run for a while, for tests that show that nothing happens meanwhile, or
// that let what is still queued or on the wire arrive.
void PumpFor(std::chrono::milliseconds period);

} // namespace orvanta
