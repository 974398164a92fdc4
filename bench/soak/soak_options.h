#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SoakOptions {
    int files = 30;  // stop once this many files were tried; 0: no limit
    int minutes = 2; // start no batch after this long
    uint64_t seed = 0;
};

inline constexpr const char* kSoakUsage = "usage: soak [--files N] [--minutes M] [--seed S]";

// Raises std::invalid_argument, with the usage, for anything else. Without --seed the seed is
// drawn at random (and printed, so that a run can be repeated).
SoakOptions ParseSoakOptions(const std::vector<std::string>& arguments);
