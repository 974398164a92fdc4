#pragma once

#include <functional>

namespace orvanta::service {

// Called, from whatever thread a peer's answer arrives on, once something a request waits for is
// there: the request then goes on without having held a thread meanwhile.
using Wake = std::function<void()>;

} // namespace orvanta::service
