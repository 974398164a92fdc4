#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace orvanta::load {

// An upload's bytes are made again from its seed whenever they are needed, so that the check
// after the run compares thousands of files byte for byte without holding them in memory.
std::string PayloadBytes(std::uint64_t seed, std::size_t size);

// 0 B now and then, else tiny, small or up to a few MiB, each about as often.
std::size_t RandomPayloadSize(std::mt19937_64& random);

} // namespace orvanta::load
