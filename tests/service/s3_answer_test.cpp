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
    }
    EXPECT_TRUE(ReadS3Refusal("<html>502 Bad Gateway</html>").code.empty());
}

TEST(S3Answer, CompletionNamesEveryPartInOrder) {
    const std::string body = S3CompletionBody({"\"e1\"", "\"a&b\""});
    EXPECT_NE(body.find("<Part><PartNumber>1</PartNumber><ETag>\"e1\"</ETag></Part>"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("<Part><PartNumber>2</PartNumber><ETag>\"a&amp;b\"</ETag></Part>"),
              std::string::npos)
        << body;
}
