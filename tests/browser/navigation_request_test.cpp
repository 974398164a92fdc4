#include "navigation_failure.h"
#include "navigation_request.h"

#include "qstring_print.h"

#include <gtest/gtest.h>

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
}

TEST(NavigationFailure, DurationsReadAsWords) {
    EXPECT_EQ(DurationText(std::chrono::seconds(30)), "30 seconds");
    EXPECT_EQ(DurationText(std::chrono::seconds(1)), "1 second");
    EXPECT_EQ(DurationText(std::chrono::milliseconds(250)), "250 milliseconds");
}

TEST(NavigationFailure, ErrorPageEscapesTheReason) {
    const QByteArray page = ErrorPageHtml("The page http://h/?a<b&c could not be loaded: x");
    EXPECT_TRUE(page.contains("http://h/?a&lt;b&amp;c could not be loaded: x"));
}
