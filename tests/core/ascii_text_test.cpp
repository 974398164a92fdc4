#include "ascii_text.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

using namespace orvanta;

TEST(AsciiText, CharacterClasses) {
    for (int value = 0; value < 256; ++value) {
        const char c = char(value);
        const bool digit = value >= '0' && value <= '9';
        const bool hexLetter = (value >= 'a' && value <= 'f') || (value >= 'A' && value <= 'F');
        EXPECT_EQ(IsAsciiDigit(c), digit) << value;
        EXPECT_EQ(IsHexDigit(c), digit || hexLetter) << value;
        EXPECT_EQ(AsciiLower(c), value >= 'A' && value <= 'Z' ? char(value + 32) : c) << value;
    }
}

TEST(AsciiText, CaseBlindCompare) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool same;
        bool startsWith; // a starts with b
    };
    const Case cases[] = {
        {"", "", true, true},
        {"Content-Length", "content-length", true, true},
        {"ETAG", "ETag", true, true},
        {".JPG", ".jpg", true, true},
        {"charset=utf-8", "CHARSET", false, true},
        {"char", "charset", false, false},
        {"identity", "identit", false, true},
        {"a", "b", false, false},
        {"[", "{", false, false}, // 0x5B and 0x7B differ by the case bit, yet are no letters
        {"\xc9t\xc9", "\xe9t\xe9", false, false}, // only ASCII has case
        {"@", "`", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameIgnoringAsciiCase(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(SameIgnoringAsciiCase(c.b, c.a), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(StartsWithIgnoringAsciiCase(c.a, c.b), c.startsWith) << c.a << " / " << c.b;
    }
}

TEST(AsciiText, TrimTakesSpacesAndTabsOffBothEnds) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {"   ", ""},          {"a", "a"},
        {" a ", "a"},     {"\ta b\t ", "a b"},  {"a\r\n", "a\r\n"},
        {"\v a", "\v a"}, {"  x  y  ", "x  y"},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(TrimAsciiSpace(text), trimmed) << "[" << text << "]";
}

TEST(AsciiText, DecimalsAreDigitsOnly) {
    struct Case {
        std::string_view text;
        std::optional<uint64_t> value;
        uint64_t largest = UINT64_MAX;
    };
    const Case cases[] = {
        {"0", 0},
        {"007", 7},
        {"1234567890", 1234567890},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt}, // one past 64 bits
        {"99999999999999999999999", std::nullopt},
        {"9223372036854775807", INT64_MAX, uint64_t(INT64_MAX)},
        {"9223372036854775808", std::nullopt, uint64_t(INT64_MAX)},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"\xd9\xa1", std::nullopt}, // a digit of another script
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDecimal(c.text, c.largest), c.value) << "[" << c.text << "]";
}

bool KeepPrintable(unsigned char byte) {
    return byte > ' ' && byte < 0x7F;
}

TEST(AsciiText, HexAndPercentEscapes) {
    EXPECT_EQ(HexText(""), "");
    EXPECT_EQ(HexText(std::string("\x00\x0f\x10\xab\xff", 5)), "000f10abff");

    const std::pair<std::string_view, std::string_view> encoded[] = {
        {"", ""},
        {"plain/path?q=1", "plain/path?q=1"},
        {"a b", "a%20b"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {std::string_view("\x00\x7f", 2), "%00%7F"},
        {"100%", "100%"}, // kept: the caller's rule says which bytes stay
    };
    for (const auto& [bytes, text] : encoded)
        EXPECT_EQ(PercentEncode(bytes, KeepPrintable), text) << text;

    struct Case {
        std::string_view text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"", ""},
        {"a%20b", "a b"},
        {"%c3%A9", "\xc3\xa9"},
        {"%00", std::string(1, '\0')},
        {"%2525", "%25"}, // decoded once
        {"no escapes", "no escapes"},
        {"%", std::nullopt},
        {"%2", std::nullopt},
        {"a%2", std::nullopt},
        {"%G0", std::nullopt},
        {"%0g", std::nullopt},
        {"%%20", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PercentDecode(c.text), c.decoded) << c.text;
}

TEST(AsciiText, Base64OfTheStandardTableWithPadding) {
    // The cases of RFC 4648, section 10.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64(bytes), text);
        EXPECT_EQ(FromBase64(text), std::string(bytes)) << text;
        // Without its padding, as structured fields may send it.
        const std::string_view unpadded = text.substr(0, text.find('='));
        EXPECT_EQ(FromBase64(unpadded), std::string(bytes)) << unpadded;
    }
    for (const std::string_view refused :
         {"Z", "Zg=", "Zm9vY", "Z===", "Zm9v!", " Zm9v", "Zm9v\n", "Zm 9v", "-_8=", "Zg==Zg=="})
        EXPECT_EQ(FromBase64(refused), std::nullopt) << refused;
}

} // namespace
