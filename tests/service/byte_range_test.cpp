// The Range header as the service reads it, apart from HTTP: one range at most, strictly parsed,
// anything malformed ignored.
#include "byte_range.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace orvanta::service;

TEST(ChooseRange, ReadsOneRangeAndIgnoresWhatIsMalformed) {
    using Kind = RangeChoice::Kind;
    constexpr std::uint64_t Size = 1000;
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };
    const Case cases[] = {
        {"bytes=0-499", Size, Kind::One, 0, 499},
        {"bytes=500-", Size, Kind::One, 500, 999},
        {"bytes=-200", Size, Kind::One, 800, 999},
        {"bytes=-5000", Size, Kind::One, 0, 999},
        {"bytes=900-5000", Size, Kind::One, 900, 999},
        {"bytes=999-999", Size, Kind::One, 999, 999},
        {"BYTES=0-0", Size, Kind::One, 0, 0},
        {"  bytes=1-2  ", Size, Kind::One, 1, 2},
        {"bytes= 1-2 ,", Size, Kind::One, 1, 2},
        {"bytes=0-99999999999999999999999", Size, Kind::One, 0, 999},
        {"bytes=1000-", Size, Kind::Unsatisfiable},
        {"bytes=99999999999999999999999-", Size, Kind::Unsatisfiable},
        {"bytes=-0", Size, Kind::Unsatisfiable},
        {"bytes=0-1,5-9", Size, Kind::Unsatisfiable},
        {"bytes=0-", 0, Kind::Unsatisfiable},
        {"", Size, Kind::Whole},
        {"bytes", Size, Kind::Whole},
        {"bytes=", Size, Kind::Whole},
        {"bytes=,", Size, Kind::Whole},
        {"items=0-1", Size, Kind::Whole},
        {"bytes=5-1", Size, Kind::Whole},
        {"bytes=a-1", Size, Kind::Whole},
        {"bytes=1-b", Size, Kind::Whole},
        {"bytes=--1", Size, Kind::Whole},
        {"bytes=1", Size, Kind::Whole},
        {"bytes=+1-2", Size, Kind::Whole},
        {"bytes=0-1,x", Size, Kind::Whole},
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
