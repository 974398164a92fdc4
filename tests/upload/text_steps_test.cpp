// The text steps on the service's pages: scrape, harvest, names, the status text.
#include "action_path.h"
#include "link_harvest.h"
#include "path_parts.h"
#include "status_text.h"
#include "text_rules.h"
#include "upload_texts.h"

#include <gtest/gtest.h>

namespace {

using namespace orvanta;

constexpr std::string_view kHost = "127.0.0.1:8642";

TEST(TextRules, PositionsCountFromOneAndCutsStopAtTheEnds) {
    EXPECT_EQ(Position(":", "ab:c:"), 3);
    EXPECT_EQ(Position(":", "abc"), 0);
    EXPECT_EQ(Substring("abcdef", 2, 3), "bcd");
    EXPECT_EQ(Substring("abcdef", 5, 10), "ef");
    EXPECT_EQ(Substring("abcdef", 7, 1), "");
    EXPECT_EQ(Substring("abcdef", 1, 0), "");
    EXPECT_EQ(Substring("abcdef", 1, -1), "");
    EXPECT_EQ(CutFromFront("abcdef", 2), "cdef");
    EXPECT_EQ(CutFromFront("abcdef", 9), "");
    EXPECT_EQ(CutFromFront("abcdef", -1), "abcdef");
}

TEST(ActionPathScrape, TakesTheTwentyFiveCharactersAfterTheFormMarker) {
    const std::string path = "upload.php?sid=AbCd123456";
    const std::string page = "<HTML><BODY>" + std::string(FormMarker) + path +
                             "><INPUT type=file name=upload[]></FORM></BODY></HTML>";
    EXPECT_EQ(ScrapeActionPath(page), path + "&action=upload");
    EXPECT_TRUE(HasUploadForm(page));
}

TEST(ActionPathScrape, WithoutTheMarkerReadsFromPositionSixtyFour) {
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
        EXPECT_FALSE(HasUploadForm(c.page));
    }
}

TEST(LinkHarvest, FollowsTheSteps) {
    struct Case {
        const char* what;
        std::string page;
        std::string link;
        std::string name;
    };
    const std::string base = "http://127.0.0.1:8642/";
    const Case cases[] = {
        {"the service's answer",
         "<SCRIPT>window.parent.set_download_links('k3J9x:Zq81:my%20file.txt|1234');</SCRIPT>",
         base + "k3J9x/download/my%20file.txt", "my%20file.txt"},
        {"payload of three fields", "x'abc:xyz:report.pdf|1", base + "abc/download/report.pdf",
         "report.pdf"},
        {"no bar anywhere after", "'abc:xyz:report.pdf", base + "abc/download/", ""},
        {"one colon before the bar", "'abc:report.pdf|x", base + "abc/download/report.pd",
         "report.pd"},
        {"an earlier apostrophe", "it's set_download_links('abc:xyz:r.pdf|1')",
         base + "s set_download_links('abc/download/r.pdf", "r.pdf"},
        {"no apostrophe and no colon", "nothing here", base + "/download/", ""},
    };
    for (const Case& c : cases) {
        const HarvestedLink harvested = HarvestAnswer(c.page, kHost);
        EXPECT_EQ(harvested.link, c.link) << c.what;
        EXPECT_EQ(harvested.name, c.name) << c.what;
    }
}

TEST(LinkHarvest, TellsAPayloadThatHoldsALinkFromOneThatDoesNot) {
    const struct {
        const char* page;
        bool link;
    } cases[] = {
        {"<SCRIPT>window.parent.set_download_links('abc:xyz:report.pdf|1234');</SCRIPT>", true},
        {"<SCRIPT>window.parent.set_download_links('abc::n|0');</SCRIPT>", true},
        {"<SCRIPT>window.parent.set_download_links('abc:xyz:report.pdf|');</SCRIPT>", false},
        {"<SCRIPT>window.parent.set_download_links('abc:xyz:report.pdf|12a');</SCRIPT>", false},
        {"<SCRIPT>window.parent.set_download_links(':xyz:report.pdf|1');</SCRIPT>", false},
        {"<SCRIPT>window.parent.set_download_links('abc:xyz:|1');</SCRIPT>", false},
        {"<SCRIPT>window.parent.set_download_links('abc:report.pdf|1');</SCRIPT>", false},
        {"<SCRIPT>window.parent.set_download_links('abc:xyz:report.pdf|1</SCRIPT>", false},
        {"<SCRIPT>window.parent.set_download_links('');</SCRIPT>", false},
        {"<SCRIPT>window.parent.set_download_links(</SCRIPT>", false},
        // The payload is read after the page's first apostrophe, as the harvest reads it.
        {"<P title='x'></P><SCRIPT>window.parent.set_download_links('a:b:c|1');</SCRIPT>", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(HoldsDownloadLink(test.page), test.link) << test.page;
}

TEST(AnswerMarker, MarksAnswerPagesOnly) {
    EXPECT_TRUE(HasAnswerMarker("<SCRIPT>window.parent.set_download_links('a:b:c|1');</SCRIPT>"));
    EXPECT_FALSE(HasAnswerMarker("<BODY>window.parent.set_download_links</BODY>"));
}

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
