#pragma once

#include <cstddef>

namespace orvanta {

// Writes every byte, going on after a short write or an interrupted call; 0 when all went out,
// else the errno of the write that failed.
int WriteAll(int descriptor, const char* data, size_t size);

} // namespace orvanta
