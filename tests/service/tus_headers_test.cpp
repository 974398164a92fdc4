// The header grammar of resumable uploads, case by case.
#include "base64.h"
#include "tus_headers.h"

#include <gtest/gtest.h>

using namespace orvanta::service;

// The bound is on the value, not on the number of digits, so leading zeros pass and
// "0000000000000000070" is 70. The largest count is 2^63 - 1; one more is refused although the
// unsigned type returned could hold it.
TEST(TusHeaders, ByteCountsAreDecimalDigitsUpToTheLargestSignedValue) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> count;
    } cases[] = {
        {"0", 0},
        {"0000000000000000070", 70},
        {"9223372036854775807", 9223372036854775807ull},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5x", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tus::ByteCount(c.text), c.count) << c.text;
}

// A key without a value is present with "", while a key that was not sent gives nullopt. One bad
// pair, a repeated key or a trailing comma refuses the whole header, so no partial metadata comes
// out.
TEST(TusHeaders, MetadataPairsAreKeysWithBase64Values) {
    const auto metadata = tus::ParseMetadata("filename d29ybGQucGRm, is_confidential,sid QWJj");
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->value("filename"), "world.pdf");
    EXPECT_EQ(metadata->value("is_confidential"), "");
    EXPECT_EQ(metadata->value("sid"), "Abc");
    EXPECT_EQ(metadata->value("other"), std::nullopt);
    for (const char* bad : {"", ",", "filename d29y,filename d29y", "filename d29",
                            "filename d2 9y", "filename d29y,", "a b*cd"})
        EXPECT_FALSE(tus::ParseMetadata(bad)) << bad;
}

// The digest comes back as raw bytes: 28 Base64 characters, one of them padding, are 7 * 3 - 1 =
// 20 bytes, the size of a SHA-1.
TEST(TusHeaders, AChecksumIsAnAlgorithmAndABase64Digest) {
    const auto checksum = tus::ParseChecksum("sha1 Kq5sNclPz7QV2+lfQIuc6R7oRu0=");
    ASSERT_TRUE(checksum);
    EXPECT_EQ(checksum->algorithm, "sha1");
    EXPECT_EQ(checksum->digest.size(), 20u);
    for (const char* bad : {"", "sha1", "sha1 ", " Kq5s", "sha1 Kq5s!NclPz7QV2+lfQIuc6R7oRu0="})
        EXPECT_FALSE(tus::ParseChecksum(bad)) << bad;
}

// An empty text decodes to an empty string, which is a success and differs from nullopt. The URL
// alphabet's '-' and '_' are refused.
TEST(TusHeaders, Base64IsPaddedAndStrict) {
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"YQ", std::nullopt},
        {"Y===", std::nullopt},
        {"Y Q=", std::nullopt},
        {"YQ=a", std::nullopt},
        {"-_8=", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Decoded(c.text), c.bytes) << c.text;
}

TEST(TusHeaders, DatesAreImfFixdates) {
    EXPECT_EQ(tus::HttpDate(std::chrono::system_clock::from_time_t(784111777)),
              "Sun, 06 Nov 1994 08:49:37 GMT");
}
