#pragma once

#include <cstddef>
#include <cstdlib>
#include <random>
#include <string>

namespace orvanta {

// Piece sizes for feeding a reader its input as a network would, from a seed that a failure
// prints (put trace() in a SCOPED_TRACE) and ORVANTA_TEST_SEED replays.
class RandomSplits {
public:
    RandomSplits() : RandomSplits(ChosenSeed()) {}
    explicit RandomSplits(unsigned seed) : seed_(seed), random_(seed) {}

    // A piece size from 1 to `largest`.
    size_t next(size_t largest) {
        return std::uniform_int_distribution<size_t>(1, largest)(random_);
    }
    unsigned seed() const { return seed_; }
    std::string trace() const {
        return "random splits with seed " + std::to_string(seed_) +
               " (ORVANTA_TEST_SEED=" + std::to_string(seed_) + " replays them)";
    }

private:
    static unsigned ChosenSeed() {
        if (const char* given = std::getenv("ORVANTA_TEST_SEED"))
            return unsigned(std::strtoul(given, nullptr, 10));
        return std::random_device{}();
    }

    unsigned seed_;
    std::mt19937 random_;
};

} // namespace orvanta
