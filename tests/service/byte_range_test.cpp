// The Range header as the service reads it, apart from HTTP: one range at most, strictly parsed,
// anything malformed ignored.
#include "byte_range.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace orvanta::service;

TEST(ChooseRange, ReadsOneRangeAndIgnoresWhatIsMalformed) {
    using Kind = RangeChoice::Kind;
    constexpr std::uint64_t kSize = 1000;
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };
    const Case cases[] = {
        {"bytes=0-499", kSize, Kind::One, 0, 499},
        {"bytes=500-", kSize, Kind::One, 500, 999},
        {"bytes=-200", kSize, Kind::One, 800, 999},
        {"bytes=-5000", kSize, Kind::One, 0, 999},
        {"bytes=900-5000", kSize, Kind::One, 900, 999},
        {"bytes=999-999", kSize, Kind::One, 999, 999},
        {"BYTES=0-0", kSize, Kind::One, 0, 0},
        {"  bytes=1-2  ", kSize, Kind::One, 1, 2},
        {"bytes= 1-2 ,", kSize, Kind::One, 1, 2},
        {"bytes=0-99999999999999999999999", kSize, Kind::One, 0, 999},
        {"bytes=1000-", kSize, Kind::Unsatisfiable},
        {"bytes=99999999999999999999999-", kSize, Kind::Unsatisfiable},
        {"bytes=-0", kSize, Kind::Unsatisfiable},
        {"bytes=0-1,5-9", kSize, Kind::Unsatisfiable},
        {"bytes=0-", 0, Kind::Unsatisfiable},
        {"", kSize, Kind::Whole},
        {"bytes", kSize, Kind::Whole},
        {"bytes=", kSize, Kind::Whole},
        {"bytes=,", kSize, Kind::Whole},
        {"items=0-1", kSize, Kind::Whole},
        {"bytes=5-1", kSize, Kind::Whole},
        {"bytes=a-1", kSize, Kind::Whole},
        {"bytes=1-b", kSize, Kind::Whole},
        {"bytes=--1", kSize, Kind::Whole},
        {"bytes=1", kSize, Kind::Whole},
        {"bytes=+1-2", kSize, Kind::Whole},
        {"bytes=0-1,x", kSize, Kind::Whole},
    };
    for (const Case& c : cases) {
        const RangeChoice choice = ChooseRange(c.header, c.size);
        EXPECT_EQ(choice.kind, c.kind) << c.header;
        if (c.kind == Kind::One && choice.kind == Kind::One) {
            EXPECT_EQ(choice.first, c.first) << c.header;
            EXPECT_EQ(choice.last, c.last) << c.header;
        }
    }
}
