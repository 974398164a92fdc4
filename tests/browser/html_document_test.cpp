/*
 * Checks the path from HTML bytes through ParseHtml to a node tree, and from the tree back to text
 * through outerHTML. Most tests compare that text exactly, since the output has its own spelling:
 * upper-case tags, camel-case names for certain attributes, and quotes only where a value needs
 * them. Other tests walk the parent and child links, build a tree by hand that is far too deep for
 * recursion, and feed the parser damaged or very large input, which must still give a document
 * with a root and a body.
 */
#include "html_document.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

using namespace orvanta;

// Holds only while attributes keep their source order and simple values stay unquoted. It ends
// with the first slash of the action, so the text right after a match is the path without that
// slash.
const char kFormMarker[] = "<FORM id=ulform encType=multipart/form-data method=post action=/";

QString Serialized(const QByteArray& page) {
    return ParseHtml(page, QStringLiteral("text/html"))->documentElement()->outerHTML();
}

// Only for pages that end up with a body element: body() is null for a frameset page, and the
// result is used here unchecked.
QString BodySerialized(const QByteArray& page) {
    return ParseHtml(page, QStringLiteral("text/html"))->body()->outerHTML();
}

struct SerializationCase {
    const char* name;
    const char* page;
    // UTF-8 text of the body element, its own tags included.
    const char* expectedBody;
};

// Values get quotes when they are empty or hold white space, a quote, an apostrophe, a backtick or
// an angle bracket; = and & alone do not call for them. An ampersand is escaped only inside
// quotes: /a?b=1&amp;c=2 comes out as /a?b=1&c=2, but title="a &amp; b" keeps its entity. A bare
// nowrap or readonly gets its name as value, while hidden stays bare. In the void elements row, hr
// ends the open paragraph and the later closing p tag adds nothing.
const SerializationCase kSerializationCases[] = {
    {"upload form",
     R"(<form id="ulform" enctype="multipart/form-data" method="post" action="/upload.php?sid=AbCd123456"><input type="file" name="upload[]"></form>)",
     "<BODY><FORM id=ulform encType=multipart/form-data method=post "
     "action=/upload.php?sid=AbCd123456><INPUT type=file name=upload[]></FORM></BODY>"},
    {"upper-case source", R"(<DIV ID=Main CLASS="x">t</DIV>)",
     "<BODY><DIV id=Main class=x>t</DIV></BODY>"},
    {"white space quoted", R"(<p class="a b" title="tab	here">x</p>)",
     "<BODY><P class=\"a b\" title=\"tab\there\">x</P></BODY>"},
    {"empty value quoted", R"(<img src=a.png alt="">)", "<BODY><IMG src=a.png alt=\"\"></BODY>"},
    {"double quote escaped", R"(<p title='say "hi"'>x</p>)",
     "<BODY><P title=\"say &quot;hi&quot;\">x</P></BODY>"},
    {"apostrophe, backtick, angle brackets quoted", R"(<p a="it's" b="x`y" c="1<2" d="3>2">x</p>)",
     "<BODY><P a=\"it's\" b=\"x`y\" c=\"1<2\" d=\"3>2\">x</P></BODY>"},
    {"ampersand raw unquoted, escaped quoted",
     R"(<a href="/a?b=1&amp;c=2" title="a &amp; b">x</a>)",
     "<BODY><A href=/a?b=1&c=2 title=\"a &amp; b\">x</A></BODY>"},
    {"camel-case names",
     R"(<table cellpadding=1 cellspacing="2" bgcolor=red><tr><td colspan=2 rowspan="3" valign=top nowrap>x</td></tr></table>)",
     "<BODY><TABLE cellPadding=1 cellSpacing=2 bgColor=red><TR><TD colSpan=2 rowSpan=3 "
     "vAlign=top noWrap=nowrap>x</TD></TR></TABLE></BODY>"},
    {"form control names",
     R"(<input tabindex=1 maxlength=5 accesskey=k readonly><form accept-charset=utf-8></form>)",
     "<BODY><INPUT tabIndex=1 maxLength=5 accessKey=k readOnly=readonly>"
     "<FORM acceptCharset=utf-8></FORM></BODY>"},
    {"bare attribute", R"(<div hidden data-x>y</div>)", "<BODY><DIV hidden data-x>y</DIV></BODY>"},
    {"void elements", R"(<p>a<br>b<hr><input name=q></p>)",
     "<BODY><P>a<BR>b</P><HR><INPUT name=q></BODY>"},
    {"text escaped", R"(<p>x &amp; y &lt; z &gt; w "q"</p>)",
     "<BODY><P>x &amp; y &lt; z &gt; w \"q\"</P></BODY>"},
    {"entities decoded", "<p>caf&eacute;&nbsp;&#x263A;</p>",
     "<BODY><P>caf\u00e9\u00a0\u263a</P></BODY>"},
    {"script and style raw",
     "<p>x</p><script>if (a < b && c > d) go('&amp;');</script><style>p > a { }</style>",
     "<BODY><P>x</P><SCRIPT>if (a < b && c > d) go('&amp;');</SCRIPT><STYLE>p > a { "
     "}</STYLE></BODY>"},
    {"comment", "<p>a<!-- note & <b> -->b</p>", "<BODY><P>a<!-- note & <b> -->b</P></BODY>"},
    {"processing instruction as comment", "<p><?php echo 1 ?></p>",
     "<BODY><P><!--?php echo 1 ?--></P></BODY>"},
    {"leading U+FEFF kept in text and values", "<p title=\"\uFEFFt\">\uFEFFx<!--\uFEFF--></p>",
     "<BODY><P title=\uFEFFt>\uFEFFx<!--\uFEFF--></P></BODY>"},
    {"prefixed tag names kept whole", "<p>a<o:p>b</o:p><x:y:z k:v=1>c</x:y:z></p>",
     "<BODY><P>a<O:P>b</O:P><X:Y:Z k:v=1>c</X:Y:Z></P></BODY>"},
};

} // namespace

TEST(HtmlSerialization, GoldenTable) {
    for (const SerializationCase& test : kSerializationCases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(BodySerialized(test.page), QString::fromUtf8(test.expectedBody));
    }
}

// Head and body are supplied even for an empty page. A comment ahead of the root is absent from
// the result, because outerHTML is taken from the html element. A frameset stands in place of the
// body, which is why body() is then null.
TEST(HtmlSerialization, WholeDocumentHasHeadAndBody) {
    EXPECT_EQ(Serialized("<html><head><title>T</title></head><body><p>x</p></body></html>"),
              "<HTML><HEAD><TITLE>T</TITLE></HEAD><BODY><P>x</P></BODY></HTML>");
    EXPECT_EQ(Serialized(""), "<HTML><HEAD></HEAD><BODY></BODY></HTML>");
    EXPECT_EQ(Serialized("<!-- only a comment -->"), "<HTML><HEAD></HEAD><BODY></BODY></HTML>");
    EXPECT_EQ(Serialized("<frameset><frame src=a></frameset>"),
              "<HTML><HEAD></HEAD><FRAMESET><FRAME src=a></FRAMESET></HTML>");
    EXPECT_EQ(ParseHtml("<frameset></frameset>", "text/html")->body(), nullptr);
}

TEST(HtmlSerialization, FormMarkerIsFollowedByTheActionPath) {
    const QString page = Serialized(R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Upload</title></head>
<body><h1>Upload a file</h1>
<form id="ulform" enctype="multipart/form-data" method="post" action="/upload.php?sid=AbCd123456">
<input type="file" name="upload[]"> <input type="submit" value="Upload">
</form></body></html>)");
    const qsizetype marker = page.indexOf(QString::fromLatin1(kFormMarker));
    // Stops here when the marker is missing, as indexOf then gives -1 and the offset below would
    // point at unrelated text.
    ASSERT_GE(marker, 0) << page.toStdString();
    // 25 is the length of the expected path: 10 for upload.php, 5 for ?sid= and 10 for the id.
    EXPECT_EQ(page.mid(marker + qsizetype(strlen(kFormMarker)), 25), "upload.php?sid=AbCd123456");
}

TEST(HtmlDocumentTree, BodyWalksUpToTheRoot) {
    // The tags have no white space between them, so child 0 of the body is the div and not a text
    // node. The static_cast below depends on that.
    const auto document =
        ParseHtml("<html><body><div><p id=deep>x</p></div></body></html>", "text/html");
    const HtmlElement* body = document->body();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->tagName(), "body");
    int steps = 0;
    const HtmlElement* element = body;
    while (element->parentElement() != nullptr) {
        element = element->parentElement();
        ++steps;
    }
    // One step, from body to html: the head is a sibling of the body, not a parent.
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(element, document->documentElement());
    EXPECT_EQ(element->tagName(), "html");

    // Children keep text and elements in order, each pointing back at its parent.
    const HtmlElement* div = static_cast<const HtmlElement*>(body->children().at(0));
    ASSERT_EQ(div->children().size(), 1u);
    EXPECT_EQ(div->children()[0]->parentElement(), div);
    EXPECT_EQ(div->parentElement(), body);
}

TEST(HtmlDocumentTree, DeepTreeIsBuiltWalkedAndFreedWithoutRecursion) {
    // Far deeper than any call stack: built here directly, since the parser stops much earlier.
    constexpr int kDepth = 1'000'000;
    QString expected;
    {
        // The inner scope makes the document's destructor part of the test: freeing the million
        // nested elements must not exhaust the stack either.
        HtmlDocument document;
        // With a null parent the new element becomes the root. Each later call hangs one b under
        // the previous one, giving a single chain.
        HtmlElement* element = document.appendElement(nullptr, QStringLiteral("html"));
        for (int i = 0; i < kDepth; ++i)
            element = document.appendElement(element, QStringLiteral("b"));
        document.appendCharacterData(element, HtmlNode::Type::Text, QStringLiteral("x"));
        const QString html = document.documentElement()->outerHTML();
        // 6 and 7 are the html tags, 3 and 4 the tags of each b, and 1 is the text x: 7,000,014
        // characters in all.
        EXPECT_EQ(html.size(), 6 + 7 + qsizetype(kDepth) * (3 + 4) + 1);
        EXPECT_TRUE(html.startsWith("<HTML><B><B>"));
        EXPECT_TRUE(html.contains("<B>x</B>"));
        EXPECT_TRUE(html.endsWith("</B></B></HTML>"));
    }
}

TEST(HtmlParsing, BadInputStillGivesADocument) {
    // Filled with fresh random bytes on each run, NUL and invalid UTF-8 among the possible values.
    QByteArray binary(64 * 1024, '\0');
    auto* random = QRandomGenerator::global();
    for (char& byte : binary)
        byte = char(random->bounded(256));
    QByteArray nested;
    for (int i = 0; i < 300'000; ++i)
        nested += "<div>";
    QByteArray huge = "<html><body>";
    while (huge.size() < 20 * 1024 * 1024)
        huge += "<p class=row>one row of a long page &amp; more</p>\n";

    // The NUL row passes its length, 10, because a QByteArray made from a plain C string would end
    // at the NUL and test only the first four bytes.
    const struct {
        const char* name;
        QByteArray page;
    } cases[] = {
        {"truncated tag", "<html><body><p class=\"a"},
        {"truncated comment", "<html><body><!-- never ends"},
        {"truncated script", "<script>var a = '</scr"},
        {"binary", binary},
        {"nul bytes", QByteArray("<p>a\0b</p>", 10)},
        {"300,000 nested elements", nested},
        {"20 MiB", huge},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto document = ParseHtml(test.page, QStringLiteral("text/html"));
        // Both pointers are asserted, not just expected, as the root is used right after. Even the
        // page cut off inside a script must have a body.
        ASSERT_NE(document->documentElement(), nullptr);
        ASSERT_NE(document->body(), nullptr);
        EXPECT_TRUE(document->documentElement()->outerHTML().startsWith("<HTML><HEAD>"));
    }
}
