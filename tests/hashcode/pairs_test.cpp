#include "hashcode_codec.h"
#include "hashcode_pairs.h"
#include "test_tables.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace orvanta;

TEST(HashcodePairs, WritesTheLinkLineThenTheNameLine) {
    for (const std::string& table : {kStandardTable, kOtherTable}) {
        const HashcodePair pair =
            EncodeHashcodePair("http://h/id/download/a b.txt", "a b.txt", table);
        EXPECT_EQ(pair.linkLine, HashcodeEncodeTwice("http://h/id/download/a b.txt", table));
        EXPECT_EQ(pair.nameLine, HashcodeEncodeTwice("a b.txt", table));
        EXPECT_EQ(HashcodePairText(pair), pair.linkLine + "\n" + pair.nameLine + "\n");
    }
}

TEST(HashcodePairs, ReadsPairsByPosition) {
    struct Case {
        const char* what;
        std::vector<std::string> texts; // each line's text before encoding; "~" a blank line
        std::vector<HashcodeEntry> entries;
    };
    const Case cases[] = {
        {"no lines", {}, {}},
        {"one pair", {"l1", "n1"}, {{"l1", "n1"}}},
        {"two pairs", {"l1", "n1", "l2", "n2"}, {{"l1", "n1"}, {"l2", "n2"}}},
        {"a last line without its partner", {"l1", "n1", "l2"}, {{"l1", "n1"}}},
        {"a single line", {"l1"}, {}},
        {"a blank line shifts the pairing",
         {"l1", "n1", "~", "l2", "n2"},
         {{"l1", "n1"}, {"", "l2"}}},
        {"a blank name line", {"l1", "~"}, {{"l1", ""}}},
    };
    for (const std::string& table : {kStandardTable, kOtherTable}) {
        for (const Case& c : cases) {
            std::vector<std::string> lines;
            for (const std::string& text : c.texts)
                lines.push_back(text == "~" ? std::string() : HashcodeEncodeTwice(text, table));
            const std::vector<HashcodeEntry> entries = DecodeHashcodePairs(lines, table);
            ASSERT_EQ(entries.size(), c.entries.size()) << c.what;
            for (size_t i = 0; i < entries.size(); ++i) {
                EXPECT_EQ(entries[i].link, c.entries[i].link) << c.what;
                EXPECT_EQ(entries[i].name, c.entries[i].name) << c.what;
            }
            EXPECT_EQ(HashcodePairCount(lines.size()), c.entries.size()) << c.what;
        }
    }
}

TEST(HashcodePairs, ADamagedLineEndsItsDecodingAtTheDamage) {
    for (const std::string& table : {kStandardTable, kOtherTable}) {
        HashcodePair pair =
            EncodeHashcodePair("http://h/id/download/report.pdf", "report.pdf", table);
        pair.nameLine = pair.nameLine.substr(0, 8) + " " + pair.nameLine.substr(8);
        const std::vector<HashcodeEntry> entries =
            DecodeHashcodePairs({pair.linkLine, pair.nameLine}, table);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].link, "http://h/id/download/report.pdf");
        EXPECT_EQ(entries[0].name, "repo"); // 8 characters, then 6, then 4 bytes
    }
}

TEST(HashcodePairs, APairStandsWhereItsLinesStand) {
    EXPECT_EQ(LinkLineIndex(0), 0u);
    EXPECT_EQ(NameLineIndex(0), 1u);
    EXPECT_EQ(LinkLineIndex(3), 6u);
    EXPECT_EQ(NameLineIndex(3), 7u);
    EXPECT_EQ(HashcodePairCount(0), 0u);
    EXPECT_EQ(HashcodePairCount(7), 3u);
}

} // namespace
