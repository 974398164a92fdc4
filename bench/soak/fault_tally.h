#pragma once

#include <map>
#include <string>

// How many faults of each kind were switched on.
struct FaultTally {
    std::map<std::string, int> byKind;
    int total() const {
        int sum = 0;
        for (const auto& [kind, count] : byKind)
            sum += count;
        return sum;
    }
};
