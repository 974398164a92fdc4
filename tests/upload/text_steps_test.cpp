// The text steps on the service's pages: scrape, harvest, names, the status text.
#include "action_path.h"
#include "link_harvest.h"
#include "path_parts.h"
#include "status_text.h"
#include "text_rules.h"
#include "upload_texts.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace orvanta;

// The port is part of the host, so it must appear in the harvested links too.
constexpr std::string_view kHost = "127.0.0.1:8642";

TEST(TextRules, PositionsCountFromOneAndCutsStopAtTheEnds) {
    // The first match counts: the colon in "ab:c:" is the third character, hence 3. Zero can mean
    // "not found" because positions start at 1.
    EXPECT_EQ(Position(":", "ab:c:"), 3);
    EXPECT_EQ(Position(":", "abc"), 0);
    EXPECT_EQ(Substring("abcdef", 2, 3), "bcd");
    // Substring takes a start and a count. From position 5 only "ef" is left, so a count of 10
    // yields two characters; a start past the end, or a count of zero or less, yields an empty
    // text.
    EXPECT_EQ(Substring("abcdef", 5, 10), "ef");
    EXPECT_EQ(Substring("abcdef", 7, 1), "");
    EXPECT_EQ(Substring("abcdef", 1, 0), "");
    EXPECT_EQ(Substring("abcdef", 1, -1), "");
    EXPECT_EQ(CutFromFront("abcdef", 2), "cdef");
    EXPECT_EQ(CutFromFront("abcdef", 9), "");
    // A negative count cuts nothing, just as a count beyond the length leaves nothing.
    EXPECT_EQ(CutFromFront("abcdef", -1), "abcdef");
}

TEST(ActionPathScrape, TakesTheTwentyFiveCharactersAfterTheFormMarker) {
    // Exactly 25 characters: 15 for "upload.php?sid=" and 10 for the id. The scrape takes a fixed
    // count and doesn't look for the closing bracket, so a path of another length would be cut or
    // would drag in markup.
    const std::string path = "upload.php?sid=AbCd123456";
    const std::string page = "<HTML><BODY>" + std::string(FormMarker) + path +
                             "><INPUT type=file name=upload[]></FORM></BODY></HTML>";
    EXPECT_EQ(ScrapeActionPath(page), path + "&action=upload");
    EXPECT_TRUE(HasUploadForm(page));
}

TEST(ActionPathScrape, WithoutTheMarkerReadsFromPositionSixtyFour) {
    // Position 64 is the "1" after the 63 fillers, so 7 characters are left to take. With only the
    // 63 fillers nothing is left, and with 40 more characters the cut stops at 25.
    const std::string seventy = std::string(63, 'x') + "1234567";
    ASSERT_EQ(seventy.size(), 70u);
    struct Case {
        std::string page;
        std::string edit;
    };
    for (const Case& c : {Case{"", "&action=upload"}, Case{std::string(63, 'x'), "&action=upload"},
                          Case{seventy, "1234567&action=upload"},
                          Case{std::string(63, 'x') + std::string(40, 'y'),
                               std::string(25, 'y') + "&action=upload"}}) {
        EXPECT_EQ(ScrapeActionPath(c.page), c.edit) << c.page;
        // The scrape returns a path even for a page with no form and gives no sign of failure, so
        // HasUploadForm is what tells the two apart.
        EXPECT_FALSE(HasUploadForm(c.page));
    }
}

// Builds the script call an answer page holds. A full payload reads id:key:name|size.
std::string Marker(const std::string& payload) {
    return "window.parent.set_download_links('" + payload + "');\n";
}

// The link comes from the marker that names the file posted (by the name its part sent), and
// only from a payload the service could have written.
TEST(LinkHarvest, TakesTheMarkerThatNamesThePostedFile) {
    struct Case {
        const char* what;
        std::string page;
        std::string sentName;
        // Empty where the page must yield no link.
        std::optional<std::string> link;
    };
    const std::string base = "http://127.0.0.1:8642/";
    // The link is built from the id and the name alone, as in base +
    // "k3J9xQ2mP0aZ/download/up.bin"; the key and the size are checked but don't appear in it.
    const std::string real = Marker("k3J9xQ2mP0aZ:Zq81Zq81Zq81Zq81Zq81:up.bin|1234");
    const std::string forged = Marker("OTHERFILE123:KEY:other-secret.pdf|999");
    const std::string page = "<SCRIPT>" + real + "</SCRIPT>";
    // The payload's name is percent-decoded before it is compared, but the link keeps it as
    // written: "my%20file%2522.txt" decodes to the sent "my file%22.txt", while "my%20file%22.txt"
    // decodes to a name with a quote and is refused. A name also matches by what follows the sent
    // name's last backslash. Two different links for one name give none, since neither can be
    // preferred; the same link twice counts once. A name of 255 bytes passes and 256 fails; ids of
    // 65 characters, keys of 129 and sizes of 21 digits fail too.
    const Case cases[] = {
        {"the service's answer", page, "up.bin", base + "k3J9xQ2mP0aZ/download/up.bin"},
        {"a marker naming another file", "<SCRIPT>" + forged + "</SCRIPT>", "up.bin", {}},
        {"a forged marker before the real one", "<SCRIPT>" + forged + real + "</SCRIPT>", "up.bin",
         base + "k3J9xQ2mP0aZ/download/up.bin"},
        {"an earlier apostrophe", "<P title='x'></P><SCRIPT>" + real + "</SCRIPT>", "up.bin",
         base + "k3J9xQ2mP0aZ/download/up.bin"},
        {"a name the post did not send", Marker("abc:k:my%20file%22.txt|1"), "my file%22.txt", {}},
        {"the name as sent, escaped", Marker("abc:k:my%20file%2522.txt|1"), "my file%22.txt",
         base + "abc/download/my%20file%2522.txt"},
        {"eight-bit bytes", Marker("abc:k:%C3%BC%FF|1"), "\xC3\xBC\xFF",
         base + "abc/download/%C3%BC%FF"},
        {"a service that drops a Windows folder", Marker("abc:k:slash.txt|1"), "back\\slash.txt",
         base + "abc/download/slash.txt"},
        {"the same link twice", real + real, "up.bin", base + "k3J9xQ2mP0aZ/download/up.bin"},
        {"two links naming the file", real + Marker("abc:k:up.bin|1234"), "up.bin", {}},
        {"an empty key", Marker("abc::n|0"), "n", base + "abc/download/n"},
        {"no size", Marker("abc:xyz:up.bin|"), "up.bin", {}},
        {"a size with a letter", Marker("abc:xyz:up.bin|12a"), "up.bin", {}},
        {"a size of 21 digits", Marker("abc:xyz:up.bin|" + std::string(21, '1')), "up.bin", {}},
        {"no id", Marker(":xyz:up.bin|1"), "up.bin", {}},
        {"an id that climbs", Marker("..:xyz:up.bin|1"), "up.bin", {}},
        {"an id with a slash", Marker("a/b:xyz:up.bin|1"), "up.bin", {}},
        {"an id of 65 characters", Marker(std::string(65, 'i') + ":k:up.bin|1"), "up.bin", {}},
        {"a key of 129 characters",
         Marker("abc:" + std::string(129, 'k') + ":up.bin|1"),
         "up.bin",
         {}},
        {"one colon", Marker("abc:up.bin|1"), "up.bin", {}},
        {"a raw question mark", Marker("abc:k:a?b|1"), "a?b", {}},
        {"a cut escape", Marker("abc:k:up.bin%2|1"), "up.bin\x02", {}},
        {"no closing apostrophe",
         "window.parent.set_download_links('abc:xyz:up.bin|1",
         "up.bin",
         {}},
        {"no apostrophe after the marker",
         "window.parent.set_download_links(abc:k:up.bin|1')",
         "up.bin",
         {}},
        {"no marker", "'abc:xyz:up.bin|1'", "up.bin", {}},
        {"a name of 255 bytes", Marker("abc:k:" + std::string(255, 'n') + "|1"),
         std::string(255, 'n'), base + "abc/download/" + std::string(255, 'n')},
        {"a name of 256 bytes",
         Marker("abc:k:" + std::string(256, 'n') + "|1"),
         std::string(256, 'n'),
         {}},
    };
    for (const Case& c : cases) {
        const std::optional<HarvestedLink> harvested = DownloadLinkFor(c.page, c.sentName, kHost);
        // An ASSERT, so that the test stops here on a mismatch and harvested surely has a value
        // where it is dereferenced below.
        ASSERT_EQ(harvested.has_value(), c.link.has_value()) << c.what;
        if (c.link) {
            EXPECT_EQ(harvested->link, *c.link) << c.what;
        }
    }
}

// A payload of several MiB is read no further than the longest the service writes.
TEST(LinkHarvest, AHugePayloadHoldsNoLink) {
    const std::string name(5 << 20, 'n');
    const std::string page = Marker("abc:k:" + name + "|1");
    // The posted name equals the marker's, so the length alone must rule the link out.
    EXPECT_FALSE(DownloadLinkFor(page, name, kHost));
    EXPECT_FALSE(DownloadLinkFor(page, "up.bin", kHost));
    // Many markers, each without its closing apostrophe within the bound.
    std::string many;
    // In each copy the next apostrophe is the one that opens the following marker, so the text up
    // to it ends in "|1window.parent.set_download_links(", which is no size.
    while (many.size() < (4u << 20))
        many += "window.parent.set_download_links('abc:k:up.bin|1";
    EXPECT_FALSE(DownloadLinkFor(many, "up.bin", kHost));
}

TEST(AnswerMarker, MarksAnswerPagesOnly) {
    EXPECT_TRUE(HasAnswerMarker("<SCRIPT>window.parent.set_download_links('a:b:c|1');</SCRIPT>"));
    // The function's name alone is not enough; the second page lacks the bracket and apostrophe
    // that begin a payload.
    EXPECT_FALSE(HasAnswerMarker("<BODY>window.parent.set_download_links</BODY>"));
}

// Only the forward slash separates. A Windows path has none and comes back whole, and a path
// ending in a slash gives an empty name.
TEST(FileNamePart, IsTheTextAfterTheLastSlash) {
    EXPECT_EQ(FileNamePart("/home/ann/back\\slash.txt"), "back\\slash.txt");
    EXPECT_EQ(FileNamePart("/home/ann/Ünïcode name.txt"), "Ünïcode name.txt");
    EXPECT_EQ(FileNamePart("/data/C:report"), "C:report");
    EXPECT_EQ(FileNamePart("C:\\data\\report.pdf"), "C:\\data\\report.pdf");
    EXPECT_EQ(FileNamePart("report.pdf"), "report.pdf");
    EXPECT_EQ(FileNamePart("/tmp/folder/"), "");
}

TEST(StatusTextRewrite, ReplacesTheBrandWordThenStripsTheHostsFirstLabel) {
    struct Case {
        std::string host;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"files.orvanta.example", "Opening page http://files.orvanta.example/upload.php...",
         "Opening page plorn.example/upload.php..."},
        {"127.0.0.1:8642", "http://127.0.0.1:8642/upload_page.php", "0.0.1:8642/upload_page.php"},
        {"files.orvanta.example", "http://other.example/orvanta/Orvanta",
         "http://other.example/plorn/Orvanta"},
        {"files.orvanta.example", "xhttp://files.anything http://files.", "xanything "},
        {"localhost:8642", "http://localhost:8642/orvanta", "http://localhost:8642/plorn"},
        {"files.orvanta.example", "Done", "Done"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RewriteStatusText(c.text, "orvanta", c.host), c.shown) << c.text;
}

} // namespace
