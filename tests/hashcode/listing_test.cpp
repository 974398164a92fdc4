/*
 * Covers the way from hashcode text to the list shown to a user: splitting text into lines,
 * appending a line, and FilesListing, which decodes every second line as a file name under a fixed
 * header. Pairing goes by position alone, so a stray or missing line changes which lines count as
 * names.
 */
#include "files_listing.h"
#include "hashcode_codec.h"
#include "text_lines.h"

#include <gtest/gtest.h>

using namespace orvanta;

namespace {

// Must match the table HashcodeEncodeTwice uses by default, or the listings could not read back
// the lines encoded here.
const std::string kAlphabet = builtin::HashcodeAlphabet;

// Both \r\n and \n end a line, a lone \r does not. A final break opens no further line, so "\r\n"
// is one empty line and "" is none.
TEST(TextLines, SplitsAtLineBreaks) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\n", {"a", ""}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\rb", {"a\rb"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
}

TEST(TextLines, AppendedLineStandsOnALineOfItsOwn) {
    EXPECT_EQ(AppendLine("", "x"), "x\r\n");
    EXPECT_EQ(AppendLine("a\r\n", "x"), "a\r\nx\r\n");
    // Text without a final break gets one before the new line and none after it.
    EXPECT_EQ(AppendLine("a", "x"), "a\r\nx");
    EXPECT_EQ(SplitLines(AppendLine(AppendLine("", "x"), "y")),
              (std::vector<std::string>{"x", "y"}));
}

// Puts each link before its name, so names land on indexes 1, 3, 5.
std::vector<std::string> PairsFor(const std::vector<std::string>& names) {
    std::vector<std::string> lines;
    for (const std::string& name : names) {
        lines.push_back(HashcodeEncodeTwice("http://host/id/download/" + name));
        lines.push_back(HashcodeEncodeTwice(name));
    }
    return lines;
}

TEST(FilesListing, ListsTheNameLinesOnly) {
    const QString header = QStringLiteral("That hashcode containing:\r\n");
    EXPECT_EQ(FilesListing({}, kAlphabet), header);
    EXPECT_EQ(FilesListing(PairsFor({"a.txt"}), kAlphabet), header + "a.txt\r\n");
    EXPECT_EQ(FilesListing(PairsFor({"one", "two", "three"}), kAlphabet),
              header + "one\r\ntwo\r\nthree\r\n");

    std::vector<std::string> odd = PairsFor({"one"});
    // A link without a name line after it lists nothing.
    odd.push_back(HashcodeEncodeTwice("http://host/dangling"));
    EXPECT_EQ(FilesListing(odd, kAlphabet), header + "one\r\n");
}

TEST(FilesListing, ABlankLineShiftsThePairing) {
    std::vector<std::string> lines = PairsFor({"one", "two"});
    // Now index 3 holds the second link and index 4 its name, which is why the link is listed and
    // "two" is not.
    lines.insert(lines.begin() + 2, "");
    // From the blank line on, link lines stand at odd positions and their links are listed.
    EXPECT_EQ(
        FilesListing(lines, kAlphabet),
        QStringLiteral("That hashcode containing:\r\none\r\nhttp://host/id/download/two\r\n"));
}

TEST(FilesListing, DamagedLinesGiveShorterNames) {
    std::vector<std::string> lines = PairsFor({"report.pdf"});
    // With decoding stopped at the space, four characters give three, and those give two bytes:
    // "re".
    lines[1] = lines[1].substr(0, 4) + " " + lines[1].substr(4);
    const QString listing = FilesListing(lines, kAlphabet);
    EXPECT_TRUE(listing.startsWith(QStringLiteral("That hashcode containing:\r\n")));
    EXPECT_EQ(listing, QStringLiteral("That hashcode containing:\r\n") +
                           QString::fromStdString(HashcodeDecodeTwice(lines[1])) + "\r\n");
    EXPECT_NO_THROW(FilesListing({"\xff\xfe", "\x01", "%%%", "\xc3"}, kAlphabet));
}

TEST(FilesListing, NamesThatAreNotUtf8AreShownAsWindows1252) {
    // The empty string fills the link's place. The byte e9 opens a UTF-8 sequence that never
    // continues, so the name is read as Windows-1252, where it is é.
    const QString listing = FilesListing({"", HashcodeEncodeTwice("caf\xe9")}, kAlphabet);
    EXPECT_EQ(listing, QStringLiteral("That hashcode containing:\r\ncaf\u00e9\r\n"));
}

} // namespace
