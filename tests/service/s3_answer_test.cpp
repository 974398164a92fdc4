#include "s3_answer.h"

#include <gtest/gtest.h>

using namespace orvanta::service;

TEST(S3Answer, ReadsTheStoresDocuments) {
    const S3Refusal refusal = ReadS3Refusal(
        R"(<?xml version="1.0" encoding="UTF-8"?><Error><Code>SignatureDoesNotMatch</Code>)"
        R"(<Message>Check &amp; sign</Message><RequestId>tx1</RequestId></Error>)");
    EXPECT_EQ(refusal.code, "SignatureDoesNotMatch");
    EXPECT_EQ(refusal.message, "Check & sign");
    EXPECT_EQ(ReadS3UploadId(R"(<InitiateMultipartUploadResult xmlns="http://s3.amazonaws.com/)"
                             R"(doc/2006-03-01/"><Bucket>b</Bucket><Key>files/x</Key>)"
                             R"(<UploadId>2~AbC-d_e</UploadId></InitiateMultipartUploadResult>)"),
              "2~AbC-d_e");

    const S3Listing page = ReadS3Listing(
        R"(<ListBucketResult><IsTruncated>true</IsTruncated>)"
        R"(<Contents><Key>files/A</Key><LastModified>2024-05-01T12:30:05.123Z</LastModified>)"
        R"(</Contents><Contents><Key>files/B</Key><LastModified>1970-01-01T00:00:01.000Z)"
        R"(</LastModified></Contents><NextContinuationToken>1/+x=</NextContinuationToken>)"
        R"(</ListBucketResult>)");
    ASSERT_EQ(page.objects.size(), 2u);
    EXPECT_EQ(page.objects[0].key, "files/A");
    EXPECT_EQ(page.objects[0].modifiedAt, 1714566605123);
    EXPECT_EQ(page.objects[1].modifiedAt, 1000);
    EXPECT_EQ(page.nextContinuation, "1/+x=");
    EXPECT_TRUE(ReadS3Listing("<ListBucketResult><IsTruncated>false</IsTruncated>"
                              "<NextContinuationToken>t</NextContinuationToken></ListBucketResult>")
                    .nextContinuation.empty());
}

TEST(S3Answer, OtherTextsAreNoAnswers) {
    // Not XML, the wrong document, a cut one, and one whose entity would read a local file (the
    // passwd file starts with "root"): nothing of it is read.
    for (const char* text :
         {"", "<html>502 Bad Gateway</html>", "<Error><Code>Slow", "not xml at all",
          R"(<?xml version="1.0"?><!DOCTYPE Error [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
          R"(<Error><Code>&x;</Code></Error>)"}) {
        EXPECT_EQ(ReadS3Refusal(text).code.find("root"), std::string::npos) << text;
        EXPECT_TRUE(ReadS3UploadId(text).empty()) << text;
        EXPECT_TRUE(ReadS3Listing(text).objects.empty()) << text;
        EXPECT_FALSE(ReadS3DeleteFailures(text)) << text;
    }
    EXPECT_TRUE(ReadS3Refusal("<html>502 Bad Gateway</html>").code.empty());
}

TEST(S3Answer, CompletionNamesEveryPartInOrder) {
    const std::string body = S3CompletionBody({{1, "\"e1\""}, {7, "\"a&b\""}});
    const std::size_t first =
        body.find("<Part><PartNumber>1</PartNumber><ETag>\"e1\"</ETag></Part>");
    const std::size_t second =
        body.find("<Part><PartNumber>7</PartNumber><ETag>\"a&amp;b\"</ETag></Part>");
    EXPECT_NE(first, std::string::npos) << body;
    EXPECT_NE(second, std::string::npos) << body;
    EXPECT_LT(first, second) << body;
}

TEST(S3Answer, BatchDeleteNamesEveryKeyQuietlyAndReadsBackWhatStayed) {
    const std::string body = S3DeleteBody({"files/A", "files/a&b"});
    EXPECT_NE(body.find("<Delete><Quiet>true</Quiet><Object><Key>files/A</Key></Object>"
                        "<Object><Key>files/a&amp;b</Key></Object></Delete>"),
              std::string::npos)
        << body;
    // A key already gone was removed all the same.
    const auto failures = ReadS3DeleteFailures(
        R"(<?xml version="1.0" encoding="UTF-8"?><DeleteResult xmlns="http://s3.amazonaws.com/)"
        R"(doc/2006-03-01/"><Error><Key>files/A</Key><Code>AccessDenied</Code></Error>)"
        R"(<Error><Key>files/B</Key><Code>NoSuchKey</Code></Error></DeleteResult>)");
    ASSERT_TRUE(failures);
    EXPECT_EQ(*failures, std::vector<std::string>{"files/A"});
    EXPECT_EQ(ReadS3DeleteFailures("<DeleteResult/>"), std::vector<std::string>{});
}

namespace {

std::string Lifecycle(const std::string& rules) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><LifecycleConfiguration )"
           R"(xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)" +
           rules + "</LifecycleConfiguration>";
}

std::string AbortRule(const std::string& filter, const std::string& days,
                      const std::string& status = "Enabled") {
    return "<Rule><ID>r</ID>" + filter + "<Status>" + status +
           "</Status><AbortIncompleteMultipartUpload><DaysAfterInitiation>" + days +
           "</DaysAfterInitiation></AbortIncompleteMultipartUpload></Rule>";
}

} // namespace

TEST(S3Answer, FindsARuleAbortingIncompleteUploads) {
    const std::string expiry = "<Rule><ID>old</ID><Filter><Prefix>tmp/</Prefix></Filter>"
                               "<Status>Enabled</Status><Expiration><Days>7</Days></Expiration>"
                               "</Rule>";
    const struct {
        const char* name;
        std::string lifecycle;
        bool aborts;
    } cases[] = {
        {"none", "", false},
        {"ours", Lifecycle(AbortRule("<Filter><Prefix>files/</Prefix></Filter>", "1")), true},
        {"the whole bucket", Lifecycle(AbortRule("<Filter><Prefix></Prefix></Filter>", "1")), true},
        {"an empty filter", Lifecycle(AbortRule("<Filter/>", "1")), true},
        {"the older form", Lifecycle(AbortRule("<Prefix>fi</Prefix>", "0")), true},
        {"beside other rules", Lifecycle(expiry + AbortRule("<Filter/>", "1")), true},
        {"after more days", Lifecycle(AbortRule("<Filter/>", "7")), false},
        {"disabled", Lifecycle(AbortRule("<Filter/>", "1", "Disabled")), false},
        {"another prefix", Lifecycle(AbortRule("<Filter><Prefix>tmp/</Prefix></Filter>", "1")),
         false},
        {"on tags",
         Lifecycle(AbortRule("<Filter><Tag><Key>k</Key><Value>v</Value></Tag></Filter>", "1")),
         false},
        {"days not a number", Lifecycle(AbortRule("<Filter/>", "one")), false},
        {"only an expiry", Lifecycle(expiry), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AbortsIncompleteUploads(c.lifecycle, "files/", 1), c.aborts) << c.name;
}

TEST(S3Answer, AddsTheAbortRuleKeepingTheOthers) {
    const std::string fresh = WithAbortRule("", "files/", 1);
    EXPECT_TRUE(AbortsIncompleteUploads(fresh, "files/", 1)) << fresh;
    EXPECT_NE(fresh.find(R"(xmlns="http://s3.amazonaws.com/doc/2006-03-01/")"), std::string::npos);

    const std::string theirs =
        Lifecycle("<Rule><ID>old</ID><Filter><Prefix>tmp/</Prefix></Filter><Status>Enabled</Status>"
                  "<Expiration><Days>7</Days></Expiration></Rule>");
    const std::string both = WithAbortRule(theirs, "files/", 1);
    EXPECT_TRUE(AbortsIncompleteUploads(both, "files/", 1)) << both;
    EXPECT_NE(both.find("<ID>old</ID><Filter><Prefix>tmp/</Prefix></Filter>"), std::string::npos)
        << both;
    EXPECT_NE(both.find("<Expiration><Days>7</Days></Expiration>"), std::string::npos) << both;
}
