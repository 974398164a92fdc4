#include "resume_record.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace orvanta;

TEST(ResumeRecord, WrittenRecordsReadBack) {
    QTemporaryDir folder;
    const QString path = folder.filePath("a.record");
    for (const ResumeRecord& record :
         {ResumeRecord{"http://h/a/download/a", "\"v1\"", 0, {}},
          ResumeRecord{"http://h/b/download/b", "\"v2\"", UINT64_MAX, QByteArray(32, '\xfe')}}) {
        WriteResumeRecord(path, record);
        const std::optional<ResumeRecord> read = ReadResumeRecord(path);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->link, record.link);
        EXPECT_EQ(read->validator, record.validator);
        EXPECT_EQ(read->total, record.total);
        EXPECT_EQ(read->sha256, record.sha256);
    }
}

TEST(ResumeRecord, ARecordThatDoesNotReadWholeIsNone) {
    struct Case {
        const char* what;
        std::string json;
        bool read;
    };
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
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        const QString path = folder.filePath("a.record");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.json.data(), qint64(c.json.size()));
        file.close();
        EXPECT_EQ(ReadResumeRecord(path).has_value(), c.read) << c.what;
    }
}

} // namespace
