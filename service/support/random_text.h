#pragma once

#include <cstddef>
#include <string>

namespace orvanta::service {

// Letters and digits from the system's CSPRNG: session ids, file ids and delete keys.
std::string RandomAlphanumeric(std::size_t length);
// Bytes from the same generator: keys and nonces.
std::string RandomBytes(std::size_t count);

} // namespace orvanta::service
