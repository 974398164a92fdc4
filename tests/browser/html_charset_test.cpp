/*
 * Checks how the bytes of an HTML page become text, and how a charset label is found. A table
 * gives DecodeHtmlBody a body and a Content-Type value and compares the whole result, markup
 * included. The rows fix the order of trust: byte-order mark, known header label, meta label near
 * the start, UTF-8, and windows-1252 for bytes that are not valid UTF-8. The second test calls the
 * two label readers directly.
 */
#include "html_charset.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

namespace {

using namespace orvanta;

struct DecodeCase {
    const char* name;
    QByteArray body;
    const char* contentType;
    QString expectedText;
};

} // namespace

TEST(HtmlCharset, DecodesByHeaderThenMetaThenUtf8ThenWindows1252) {
    const QByteArray e = "\xC3\xA9"; // é in UTF-8
    const QString eacute = QString(QChar(0xE9));
    // 1100 spaces push the tag past the first 1024 bytes. The lone C1 byte then shows which path
    // was taken: koi8-r would give U+0430, while the expected U+00C1 comes from windows-1252, as
    // C1 alone is not valid UTF-8.
    const QByteArray farMeta = QByteArray(1100, ' ') + "<meta charset=koi8-r>\xC1";
    // Byte 80 is the euro sign only in windows-1252, so that row proves the latin1 label is
    // remapped. The UTF-16 row passes its length, 4, because its last byte is NUL.
    const DecodeCase cases[] = {
        {"header utf-8", e, "text/html; charset=utf-8", eacute},
        {"header windows-1252", "\xE9", "text/html; charset=windows-1252", eacute},
        {"header quoted, upper case", "\xE9", "text/html; Charset=\"WINDOWS-1252\"", eacute},
        {"latin1 label read as windows-1252", "\x80", "text/html; charset=ISO-8859-1",
         QString(QChar(0x20AC))},
        {"meta charset", "<meta charset=\"windows-1252\">\xE9", "text/html",
         "<meta charset=\"windows-1252\">" + eacute},
        {"meta http-equiv",
         "<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>\xC1", "",
         "<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>" +
             QString(QChar(0x0430))},
        {"header wins over meta", "<meta charset=windows-1252>" + e, "text/html; charset=utf-8",
         "<meta charset=windows-1252>" + eacute},
        {"unknown header charset falls to meta", "<meta charset=windows-1252>\xE9",
         "text/html; charset=x-no-such-charset", "<meta charset=windows-1252>" + eacute},
        {"unknown everywhere falls to utf-8", "<meta charset=bogus>" + e,
         "text/html; charset=x-no-such", "<meta charset=bogus>" + eacute},
        {"invalid utf-8 read as windows-1252", "\xE9t\xE9", "", eacute + "t" + eacute},
        {"meta in a comment ignored", "<!-- <meta charset=windows-1252> -->" + e, "",
         "<!-- <meta charset=windows-1252> -->" + eacute},
        {"meta past the first 1024 bytes ignored", farMeta, "",
         QString(1100, u' ') + "<meta charset=koi8-r>" + QString(QChar(0xC1))},
        {"meta claiming utf-16 read as utf-8", "<meta charset=utf-16>" + e, "",
         "<meta charset=utf-16>" + eacute},
        {"utf-8 byte-order mark wins", "\xEF\xBB\xBF" + e, "text/html; charset=windows-1252",
         eacute},
        {"utf-16le byte-order mark", QByteArray("\xFF\xFE\xE9\x00", 4), "", eacute},
    };
    for (const DecodeCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(DecodeHtmlBody(test.body, QString::fromLatin1(test.contentType)),
                  test.expectedText);
    }
}

TEST(HtmlCharset, ReadsTheCharsetParameter) {
    EXPECT_EQ(CharsetOfContentType("text/html; charset=UTF-8"), "UTF-8");
    EXPECT_EQ(CharsetOfContentType("text/html;charset = \"a b\"; x=y"), "a b");
    EXPECT_EQ(CharsetOfContentType("text/html; charset=utf-8; format=flowed"), "utf-8");
    EXPECT_EQ(CharsetOfContentType("text/html"), "");
    // A quote that never closes gives no label at all, not the part read so far.
    EXPECT_EQ(CharsetOfContentType("text/html; charset=\"unterminated"), "");
    EXPECT_EQ(MetaCharset("<html><head><meta name=x content=\"charset=no\"><meta charset=ok>"),
              "ok");
    // Text that looks like a tag inside a quoted attribute value must not count.
    EXPECT_EQ(MetaCharset("<p title='<meta charset=no>'>"), "");
    EXPECT_EQ(MetaCharset("<meta charset="), "");
}
