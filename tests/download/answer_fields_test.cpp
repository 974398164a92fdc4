// The hand-written readers of a download's answer fields, and what an answer's head means to a
// download, each a table of cases.
#include "answer_fit.h"
#include "content_range.h"
#include "part_file.h"
#include "qt_printers.h"
#include "repr_digest.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace orvanta;

struct Range {
    uint64_t first;
    uint64_t last;
    std::optional<uint64_t> size;
};

TEST(ContentRangeField, ReadsTheFrameAndRefusesWhatItCannotMean) {
    const std::vector<std::pair<const char*, std::optional<Range>>> cases = {
        {"bytes 0-9/960", Range{0, 9, 960}},
        {"bytes 480-959/960", Range{480, 959, 960}},
        {"  bytes 480-959/960  ", Range{480, 959, 960}},
        {"bytes 0-0/1", Range{0, 0, 1}},
        {"bytes 5-9/*", Range{5, 9, std::nullopt}},
        {"bytes 0-18446744073709551614/18446744073709551615",
         Range{0, 18446744073709551614u, 18446744073709551615u}},
        {"bytes 9-5/960", std::nullopt},                  // ends before it starts
        {"bytes 0-960/960", std::nullopt},                // past the end
        {"bytes 0-9/9", std::nullopt},                    // past the end
        {"bytes */960", std::nullopt},                    // a 416's form
        {"bytes -5/960", std::nullopt},                   // no start
        {"bytes 0-/960", std::nullopt},                   // no end
        {"bytes +0-9/960", std::nullopt},                 // a sign
        {"bytes 0-9/+960", std::nullopt},                 // a sign
        {"bytes 0x0-9/960", std::nullopt},                // not decimal
        {"bytes 0-9/960x", std::nullopt},                 // trailing text
        {"bytes 0-9/18446744073709551616", std::nullopt}, // past 64 bits
        {"bytes 0-9", std::nullopt},                      // no size
        {"items 0-9/960", std::nullopt},                  // another unit
        {"bytes=0-9/960", std::nullopt},                  // a request's form
        {"", std::nullopt},
    };
    for (const auto& [field, expected] : cases) {
        SCOPED_TRACE(field);
        const std::optional<ContentRange> range = ParseContentRange(field);
        ASSERT_EQ(range.has_value(), expected.has_value());
        if (range) {
            EXPECT_EQ(range->first, expected->first);
            EXPECT_EQ(range->last, expected->last);
            EXPECT_EQ(range->size, expected->size);
        }
    }
}

TEST(ContentRangeField, ReadsAnUnsatisfiedRangesSize) {
    const std::vector<std::pair<const char*, std::optional<uint64_t>>> cases = {
        {"bytes */960", 960},         {" bytes */0 ", 0},           {"bytes */*", std::nullopt},
        {"bytes */", std::nullopt},   {"bytes */-1", std::nullopt}, {"bytes 0-9/960", std::nullopt},
        {"bytes */9x", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [field, expected] : cases)
        EXPECT_EQ(UnsatisfiedRangeSize(field), expected) << field;
}

TEST(ReprDigestField, ReadsTheSha256MemberOnly) {
    const QByteArray digest = QCryptographicHash::hash("abc", QCryptographicHash::Sha256);
    const std::string base64 = digest.toBase64().toStdString();
    const std::vector<std::pair<std::string, std::optional<QByteArray>>> cases = {
        {"sha-256=:" + base64 + ":", digest},
        {"sha-512=:AAAA:, sha-256=:" + base64 + ":", digest},
        {"  sha-256=:" + base64 + ":;quality=1  ", digest},
        {"sha-512=:" + base64 + ":", std::nullopt},           // another algorithm
        {"sha-256=" + base64, std::nullopt},                  // no byte sequence
        {"sha-256=:" + base64, std::nullopt},                 // unclosed
        {"sha-256=:" + base64.substr(4) + ":", std::nullopt}, // too short
        {"sha-256=:" + base64 + "AAAA:", std::nullopt},       // too long
        {"sha-256=:" + base64.substr(0, 10) + "*" + base64.substr(11) + ":", std::nullopt},
        {"SHA-256=:" + base64 + ":", std::nullopt}, // keys are lower case
        {"", std::nullopt},
    };
    for (const auto& [field, expected] : cases)
        EXPECT_EQ(ReprDigestSha256(QByteArray::fromStdString(field)), expected) << field;
}

AnswerHead Head(int status, std::vector<std::pair<QByteArray, QByteArray>> fields) {
    AnswerHead head;
    head.status = status;
    head.reason = status == 200 ? "OK" : status == 206 ? "Partial Content" : "Other";
    head.fields = std::move(fields);
    return head;
}

TEST(FitAnswer, HoldsEachAnswerToThePartAndTheFirstAnswer) {
    using Kind = AnswerFit::Kind;
    const QByteArray digest = QCryptographicHash::hash("abc", QCryptographicHash::Sha256);
    const QByteArray told = "sha-256=:" + digest.toBase64() + ":";
    struct Case {
        const char* what;
        AnswerHead head;
        uint64_t from;
        std::optional<uint64_t> promised;
        Kind kind;
        std::optional<uint64_t> total;
        QByteArray validator;
    };
    const std::vector<Case> cases = {
        {"a whole answer",
         Head(200, {{"Content-Length", "960"}, {"ETag", "\"v1\""}, {"Repr-Digest", told}}),
         0,
         {},
         Kind::Whole,
         960,
         "\"v1\""},
        {"a whole answer to a range: the file changed",
         Head(200, {{"Content-Length", "500"}, {"ETag", "\"v2\""}}), 480, 960, Kind::Whole, 500,
         "\"v2\""},
        {"a weak ETag is no validator",
         Head(200, {{"Content-Length", "960"}, {"ETag", "W/\"v\""}}),
         0,
         {},
         Kind::Whole,
         960,
         ""},
        {"a coded answer tells no size or validator",
         Head(200, {{"Content-Length", "60"}, {"Content-Encoding", "gzip"}, {"ETag", "\"v\""}}),
         0,
         {},
         Kind::Whole,
         std::nullopt,
         ""},
        {"no length", Head(200, {}), 0, {}, Kind::Whole, std::nullopt, ""},
        {"the rest", Head(206, {{"Content-Range", "bytes 480-959/960"}, {"Content-Length", "480"}}),
         480, 960, Kind::Rest, 960, ""},
        {"the rest, without a length", Head(206, {{"Content-Range", "bytes 480-959/960"}}), 480,
         960, Kind::Rest, 960, ""},
        {"a range ending early", Head(206, {{"Content-Range", "bytes 480-599/960"}}), 480, 960,
         Kind::StartOver, std::nullopt, ""},
        {"a range of a larger file", Head(206, {{"Content-Range", "bytes 480-4999/5000"}}), 480,
         960, Kind::StartOver, std::nullopt, ""},
        {"a range of another start", Head(206, {{"Content-Range", "bytes 400-959/960"}}), 480, 960,
         Kind::StartOver, std::nullopt, ""},
        {"a range longer than its length says",
         Head(206, {{"Content-Range", "bytes 480-959/960"}, {"Content-Length", "10485760"}}), 480,
         960, Kind::StartOver, std::nullopt, ""},
        {"a range without a size", Head(206, {{"Content-Range", "bytes 480-959/*"}}), 480, 960,
         Kind::StartOver, std::nullopt, ""},
        {"a coded range",
         Head(206, {{"Content-Range", "bytes 480-959/960"}, {"Content-Encoding", "gzip"}}), 480,
         960, Kind::StartOver, std::nullopt, ""},
        {"a whole 206 to a plain request",
         Head(206, {{"Content-Range", "bytes 0-959/960"}}),
         0,
         {},
         Kind::Whole,
         960,
         ""},
        {"a part 206 to a plain request",
         Head(206, {{"Content-Range", "bytes 0-9/960"}}),
         0,
         {},
         Kind::Refused,
         std::nullopt,
         ""},
        {"a 206 without a range", Head(206, {}), 0, {}, Kind::Refused, std::nullopt, ""},
        {"416 for the whole part", Head(416, {{"Content-Range", "bytes */960"}}), 960, 960,
         Kind::PartWhole, 960, ""},
        {"416 calling the half the whole", Head(416, {{"Content-Range", "bytes */480"}}), 480, 960,
         Kind::StartOver, std::nullopt, ""},
        {"416 for a part shorter than promised", Head(416, {{"Content-Range", "bytes */960"}}), 480,
         960, Kind::StartOver, std::nullopt, ""},
        {"416 without a size", Head(416, {}), 960, 960, Kind::StartOver, std::nullopt, ""},
        {"416 to a plain request",
         Head(416, {{"Content-Range", "bytes */960"}}),
         0,
         {},
         Kind::Refused,
         std::nullopt,
         ""},
        {"404", Head(404, {}), 0, {}, Kind::Refused, std::nullopt, ""},
        {"a redirect not followed", Head(302, {}), 480, 960, Kind::Refused, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AnswerFit fit = FitAnswer(c.head, c.from, c.promised);
        EXPECT_EQ(fit.kind, c.kind);
        EXPECT_EQ(fit.total, c.total);
        EXPECT_EQ(fit.validator, c.validator);
        EXPECT_EQ(fit.sha256.isEmpty(),
                  c.head.fieldValues("Repr-Digest").empty() || c.kind != Kind::Whole);
        EXPECT_EQ(fit.reason.isEmpty(), c.kind != Kind::Refused);
    }
}

TEST(FitAnswer, NamesWhyNoFileCame) {
    EXPECT_EQ(FitAnswer(Head(404, {}), 0, {}).reason, "the service answered 404 Other");
    AnswerHead bare = Head(503, {});
    bare.reason.clear();
    EXPECT_EQ(FitAnswer(bare, 0, {}).reason, "the service answered 503");
    EXPECT_EQ(FitAnswer(Head(206, {{"Content-Range", "bytes 0-9/960"}}), 0, {}).reason,
              "the service sent only part of the file");
}

TEST(PartFileNames, AreHiddenFixedAndOfTheirOwnForm) {
    const PartFile part("/downloads/" + QString(255, u'n'));
    for (const QString& path : {part.path(), part.recordPath()}) {
        const QString name = path.mid(path.lastIndexOf(u'/') + 1);
        EXPECT_TRUE(name.startsWith(".download-")) << name.toStdString();
        EXPECT_LE(name.size(), 50);
        EXPECT_TRUE(PartFile::IsPartOrRecordName(name.toUtf8())) << name.toStdString();
    }
    EXPECT_TRUE(part.path().startsWith("/downloads/"));
    EXPECT_NE(PartFile("/downloads/a").path(), PartFile("/downloads/b").path());
    for (const char* name :
         {"x.txt", ".download-0123.part", ".download-0123456789abcdef0123456789abcdef.tmp",
          ".download-0123456789ABCDEF0123456789ABCDEF.part",
          "a.download-0123456789abcdef0123456789abcdef.part"})
        EXPECT_FALSE(PartFile::IsPartOrRecordName(name)) << name;
}

} // namespace
