/*
 * Checks that resume records survive a write and a read, that damaged ones read as none, and that
 * ByteSpans merges ranges and reports gaps. The round trip goes through WriteResumeRecord, while
 * the damaged cases put JSON into the file by hand to reach shapes the writer would not produce.
 * Both rest on the text form of the spans, which names the last byte of a span, whereas add()
 * takes the end after it.
 */
#include "resume_record.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace orvanta;

// The records cover the edges: totals of 0 and UINT64_MAX, with and without a digest, and no spans
// as against an empty set of them, two states that must stay apart. They share one path, so each
// write must fully replace the last.
TEST(ResumeRecord, WrittenRecordsReadBack) {
    QTemporaryDir folder;
    const QString path = folder.filePath("a.record");
    ByteSpans written;
    written.add(0, 1 << 20);
    written.add(3 << 20, 5 << 20);
    for (const ResumeRecord& record :
         {ResumeRecord{"http://h/a/download/a", "\"v1\"", 0, {}, std::nullopt},
          ResumeRecord{"http://h/b/download/b", "\"v2\"", UINT64_MAX, QByteArray(32, '\xfe'),
                       std::nullopt},
          ResumeRecord{"http://h/c/download/c", "\"v3\"", 8 << 20, {}, ByteSpans()},
          ResumeRecord{"http://h/d/download/d", "\"v4\"", 8 << 20, {}, written}}) {
        WriteResumeRecord(path, record);
        const std::optional<ResumeRecord> read = ReadResumeRecord(path);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->link, record.link);
        EXPECT_EQ(read->validator, record.validator);
        EXPECT_EQ(read->total, record.total);
        EXPECT_EQ(read->sha256, record.sha256);
        // Must agree before the spans are read, or one side could be an empty optional.
        ASSERT_EQ(read->written.has_value(), record.written.has_value());
        if (record.written) {
            EXPECT_EQ(read->written->text(), record.written->text());
        }
    }
}

// The total must be a string of plain digits below 2^64, and the digest may be absent but not
// malformed: "q83vA" leaves a fifth character that makes no byte. With a total of 12 the last byte
// is 11, so "0-12" runs past it. Spans that touch are refused because merged ones would read
// "0-11".
TEST(ResumeRecord, ARecordThatDoesNotReadWholeIsNone) {
    struct Case {
        const char* what;
        std::string json;
        bool read;
    };
    // Has no braces, so each case can change one field, or leave the object open as the torn one
    // does.
    const std::string link = R"("link": "http://h/a/download/a", "validator": "\"v\"")";
    const Case cases[] = {
        {"whole", "{" + link + R"(, "total": "12", "sha256": "q83vAQ=="})", true},
        {"no digest told", "{" + link + R"(, "total": "12"})", true},
        {"no size", "{" + link + "}", false},
        {"a size with a sign", "{" + link + R"(, "total": "+12"})", false},
        {"a size with a space", "{" + link + R"(, "total": " 12"})", false},
        {"a size past 64 bits", "{" + link + R"(, "total": "18446744073709551616"})", false},
        {"a size as a JSON number", "{" + link + R"(, "total": 12})", false},
        {"a digest that is no base64", "{" + link + R"(, "total": "12", "sha256": "q83v!"})",
         false},
        {"a digest cut short", "{" + link + R"(, "total": "12", "sha256": "q83vA"})", false},
        {"no link", R"({"validator": "\"v\"", "total": "12"})", false},
        {"torn", "{" + link + R"(, "total": "1)", false},
        {"written spans", "{" + link + R"(, "total": "12", "written": "0-3,6-11"})", true},
        {"nothing written yet", "{" + link + R"(, "total": "12", "written": ""})", true},
        {"a span past the size", "{" + link + R"(, "total": "12", "written": "0-12"})", false},
        {"spans out of order", "{" + link + R"(, "total": "12", "written": "6-11,0-3"})", false},
        {"spans that touch", "{" + link + R"(, "total": "12", "written": "0-3,4-11"})", false},
        {"a span backwards", "{" + link + R"(, "total": "12", "written": "3-0"})", false},
        {"a trailing comma", "{" + link + R"(, "total": "12", "written": "0-3,"})", false},
        {"spans as a number", "{" + link + R"(, "total": "12", "written": 3})", false},
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        const QString path = folder.filePath("a.record");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.json.data(), qint64(c.json.size()));
        // Closing flushes the buffered bytes, which the reader needs to find in the file.
        file.close();
        EXPECT_EQ(ReadResumeRecord(path).has_value(), c.read) << c.what;
    }
}

// Ends are exclusive in add() and missing(), inclusive in text(): the first span grows to 10 up to
// 25 and reads "10-24". Covered is 15 + 20 = 35, and the prefix is 0 as long as byte 0 is absent.
TEST(ByteSpans, SpansMergeAndTellWhatIsMissing) {
    ByteSpans spans;
    spans.add(10, 20);
    spans.add(30, 40);
    spans.add(20, 25); // touches the first
    spans.add(35, 50); // overlaps the second
    EXPECT_EQ(spans.text(), "10-24,30-49");
    EXPECT_EQ(spans.covered(), 35u);
    EXPECT_EQ(spans.prefix(), 0u);
    using Gaps = std::vector<ByteSpans::Span>;
    EXPECT_EQ(spans.missing(60), (Gaps{{0, 10}, {25, 30}, {50, 60}}));
    spans.add(0, 30); // joins everything before 50
    EXPECT_EQ(spans.text(), "0-49");
    EXPECT_EQ(spans.prefix(), 50u);
    EXPECT_EQ(spans.missing(50), Gaps{});
}

} // namespace
