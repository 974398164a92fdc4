/*
 * Fixes the codec's behaviour: round trips at many lengths, exact characters against unpadded
 * base64, where decoding stops, and what changes with another table. Encoding twice feeds the
 * first result through the encoder again, so the length grows by a third two times over. Calls
 * without a table use the codec's default; tests that compare exact characters pass one, so their
 * results don't depend on it.
 */
#include "hashcode_codec.h"
#include "test_tables.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace orvanta;

// Gives a varied pattern, not all byte values. 37 is odd, so up to 256 bytes none repeats; with
// seed 255 the first two are 255 and 36, as 292 wraps around.
std::string AllBytes(size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 37 + seed) & 0xFF);
    return bytes;
}

TEST(HashcodeCodec, RoundTripsEveryLengthSingleAndDoubled) {
    for (size_t length = 0; length <= 64; ++length) {
        for (unsigned seed : {0u, 128u, 255u}) {
            const std::string bytes = AllBytes(length, seed);
            const std::string once = HashcodeEncode(bytes);
            // Rounds 4n / 3 up in whole numbers: 1, 2 and 3 bytes give 2, 3 and 4 characters.
            // Lengths 0 to 64 meet every remainder by three.
            EXPECT_EQ(once.size(), (4 * length + 2) / 3) << length;
            EXPECT_EQ(HashcodeDecode(once), bytes) << length;
            const std::string twice = HashcodeEncodeTwice(bytes);
            EXPECT_EQ(twice.size(), (4 * once.size() + 2) / 3) << length;
            EXPECT_EQ(HashcodeDecodeTwice(twice), bytes) << length;
        }
    }
}

TEST(HashcodeCodec, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    EXPECT_EQ(HashcodeDecode(HashcodeEncode(bytes)), bytes);
    EXPECT_EQ(HashcodeDecodeTwice(HashcodeEncodeTwice(bytes)), bytes);
}

TEST(HashcodeCodec, IsUnpaddedStandardBase64) {
    struct Case {
        std::string bytes;
        std::string encoded;
    };
    // The last bits are filled up with zeros: ff is 111111 and 110000, positions 63 and 48, hence
    // "/w". The zero byte is built by count because a literal would end before it.
    const Case cases[] = {
        {"", ""},
        {"M", "TQ"},
        {"Ma", "TWE"},
        {"Man", "TWFu"},
        {"\xff", "/w"},
        {std::string(1, '\0'), "AA"},
        {"\xfb\xff", "+/8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HashcodeEncode(c.bytes, kStandardTable), c.encoded);
        EXPECT_EQ(HashcodeDecode(c.encoded, kStandardTable), c.bytes);
    }
    // A text of n bytes gives a hashcode line of ceil(4 * ceil(4n / 3) / 3) characters.
    EXPECT_EQ(HashcodeEncodeTwice("a").size(), 3u);
    EXPECT_EQ(HashcodeEncodeTwice("abc").size(), 6u);
    // Twelve bytes become 16 characters, and those become 22.
    EXPECT_EQ(HashcodeEncodeTwice("abcdefghijkl").size(), 22u);
}

// A stop is no error: the whole bytes gathered so far are returned, and nothing after the stop is
// read even if it is in the table.
TEST(HashcodeCodec, DecodeStopsAtTheFirstCharacterOutsideTheTable) {
    struct Case {
        std::string text;
        std::string decoded;
    };
    const Case cases[] = {
        {"T", ""},            // six bits make no byte
        {"TWFuTW", "ManM"},   // the trailing bits of an incomplete byte are dropped
        {"TWFuT WFu", "Man"}, // the fifth character's bits go with the stop
        {"TWFuT=", "Man"},    // sixth character not in the table
        {" TWFu", ""},
        {"TW\nFu", "M"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HashcodeDecode(c.text, kStandardTable), c.decoded) << c.text;
}

TEST(HashcodeCodec, OneByteKeepsItsLowBitsFollowedByZeroBits) {
    const std::string encoded = HashcodeEncode("\x03", kStandardTable);
    ASSERT_EQ(encoded, "Aw"); // second character: 11 0000
    EXPECT_EQ(HashcodeDecode(encoded, kStandardTable), "\x03");
}

TEST(HashcodeTable, AnotherTableWritesOtherCharactersForTheSameBits) {
    // "Man" is the positions 19, 22, 5, 46 in either table.
    EXPECT_EQ(HashcodeEncode("Man", kStandardTable), "TWFu");
    EXPECT_EQ(HashcodeEncode("Man", kOtherTable), "hk5I");
    EXPECT_EQ(HashcodeDecode("hk5I", kOtherTable), "Man");
    // One table cannot read the other's lines.
    EXPECT_NE(HashcodeDecodeTwice(HashcodeEncodeTwice("report.pdf", kOtherTable), kStandardTable),
              "report.pdf");

    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    for (const std::string& table : {kStandardTable, kOtherTable}) {
        EXPECT_EQ(HashcodeDecode(HashcodeEncode(bytes, table), table), bytes);
        EXPECT_EQ(HashcodeDecodeTwice(HashcodeEncodeTwice(bytes, table), table), bytes);
    }
}

} // namespace
