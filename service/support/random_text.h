#pragma once

#include <cstddef>
#include <string>

namespace orvanta::service {

// Letters and digits from the system's CSPRNG: session ids, file ids and delete keys.
std::string RandomAlphanumeric(std::size_t length);

} // namespace orvanta::service
