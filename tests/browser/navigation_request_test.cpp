#include "form_submission.h"
#include "navigation_failure.h"
#include "navigation_request.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace orvanta;

TEST(NavigationRequest, AddressWithoutSchemeIsHttp) {
    const struct {
        const char* address;
        const char* expected;
    } cases[] = {
        {"127.0.0.1:8642/upload_page.php", "http://127.0.0.1:8642/upload_page.php"},
        {"localhost:8642/upload_page.php", "http://localhost:8642/upload_page.php"},
        {"files.example/upload_page.php", "http://files.example/upload_page.php"},
        {"http://host/a", "http://host/a"},
        {"HTTPS://host/a", "HTTPS://host/a"},
        {"about:blank", "about:blank"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(AddressWithScheme(test.address), test.expected) << test.address;
}

TEST(NavigationRequest, HeaderLinesBecomeHeaders) {
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;
    EXPECT_EQ(HeaderLines("Content-Type: multipart/form-data; boundary=--xyz\r\n"),
              (Headers{{"Content-Type", "multipart/form-data; boundary=--xyz"}}));
    EXPECT_EQ(HeaderLines("A: 1\r\nB:2\r\n\r\nno colon\r\nBad Name: x\r\n: empty\r\nC: a: b"),
              (Headers{{"A", "1"}, {"B", "2"}, {"C", "a: b"}}));
    EXPECT_EQ(HeaderLines(""), Headers{});
    // The framing is the client's, and no line can smuggle in another.
    EXPECT_EQ(HeaderLines("Content-Length: 5\r\ncontent-length: 6\r\nHost: elsewhere\r\n"
                          "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n"
                          "Expect: 100-continue\r\nX-Split: a\rInjected: b\r\nX-Kept: c"),
              (Headers{{"X-Kept", "c"}}));
}

TEST(FormSubmission, RefererAndOriginAsBrowsersSendThem) {
    const struct {
        const char* formPage;
        const char* target;
        const char* headers;
    } cases[] = {
        {"http://127.0.0.1:8642/upload_page.php",
         "http://127.0.0.1:8642/upload.php?sid=A&action=upload",
         "Referer: http://127.0.0.1:8642/upload_page.php\r\nOrigin: http://127.0.0.1:8642\r\n"},
        {"http://files.example:80/up?x=1#part", "http://files.example/upload.php",
         "Referer: http://files.example/up?x=1\r\nOrigin: http://files.example\r\n"},
        {"http://ann:secret@files.example/up", "http://files.example/upload.php",
         "Referer: http://files.example/up\r\nOrigin: http://files.example\r\n"},
        {"https://files.example/up", "https://store.example/upload.php",
         "Referer: https://files.example/\r\nOrigin: https://files.example\r\n"},
        {"http://files.example/up", "https://files.example/upload.php",
         "Referer: http://files.example/\r\nOrigin: http://files.example\r\n"},
        {"https://files.example/up", "http://files.example/upload.php", "Origin: null\r\n"},
        {"about:blank", "http://files.example/upload.php", "Origin: null\r\n"},
        {"", "http://files.example/upload.php", "Origin: null\r\n"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(SubmissionHeaders(test.formPage, test.target), test.headers) << test.formPage;
}

TEST(NavigationFailure, ErrorPageEscapesTheReason) {
    const QByteArray page = ErrorPageHtml("The page http://h/?a<b&c could not be loaded: x");
    EXPECT_TRUE(page.contains("http://h/?a&lt;b&amp;c could not be loaded: x"));
}
