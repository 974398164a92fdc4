// Header values with parameters (Content-Type, a part's Content-Disposition) as the service reads
// them, apart from HTTP.
#include "header_parameters.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

using namespace orvanta::service;

// The type and the parameter names come back in lower case, the values as sent: "Text/Plain;
// Charset=UTF-8" gives text/plain and charset = UTF-8. Of two parameters with one name the first
// counts, and a backslash in a quoted value stays as it is.
TEST(ParseHeaderValue, ReadsTheTypeAndItsParameters) {
    using Parameters = std::map<std::string, std::string>;
    struct Case {
        const char* text;
        // Empty when the text must be refused as a whole, as for a blank before the equals sign or
        // a quote left open.
        std::optional<HeaderValue> expected;
    };
    const Case cases[] = {
        {"text/plain", HeaderValue{"text/plain", {}}},
        {"Text/Plain; Charset=UTF-8", HeaderValue{"text/plain", Parameters{{"charset", "UTF-8"}}}},
        {"form-data; name=\"upload[]\"; filename=\"a b.txt\"",
         HeaderValue{"form-data", Parameters{{"name", "upload[]"}, {"filename", "a b.txt"}}}},
        {"form-data; filename=\"C:\\dir\\f.txt\"",
         HeaderValue{"form-data", Parameters{{"filename", "C:\\dir\\f.txt"}}}},
        {"form-data; filename=\"semi;colon=.txt\"",
         HeaderValue{"form-data", Parameters{{"filename", "semi;colon=.txt"}}}},
        {"form-data; name=first; name=second",
         HeaderValue{"form-data", Parameters{{"name", "first"}}}},
        {"form-data; filename=\"\"", HeaderValue{"form-data", Parameters{{"filename", ""}}}},
        {"  form-data ;  name=x  ", HeaderValue{"form-data", Parameters{{"name", "x"}}}},
        {"text/plain;", HeaderValue{"text/plain", {}}},
        {"form-data; name = x", std::nullopt},
        {"form-data; filename=\"unterminated", std::nullopt},
        {"form-data; novalue", std::nullopt},
        {"; name=x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<HeaderValue> value = ParseHeaderValue(c.text);
        // Stops the test on a mismatch, because the checks below dereference both values after
        // testing only one of them.
        ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.text;
        if (value) {
            EXPECT_EQ(value->type, c.expected->type) << c.text;
            // The maps must be equal, so a parameter too many fails as much as a missing one.
            EXPECT_EQ(value->parameters, c.expected->parameters) << c.text;
        }
    }
}

// An empty result stands for every reason not to read the body as a form: another type, no
// boundary, an empty one or one too long. Even multipart/mixed with a good boundary gives none.
TEST(MultipartBoundary, TakesTheBoundaryOfFormDataOnly) {
    struct Case {
        std::string contentType;
        std::optional<std::string> boundary;
    };
    // The longest boundary taken has 256 characters. One more, 257, is refused and not cut short,
    // since a shortened boundary would no longer match the delimiters in the body.
    const std::string longest(256, 'b');
    const std::string tooLong = longest + "b";
    const Case cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"multipart/form-data; boundary=" + longest, longest},
        {"multipart/form-data; boundary=" + tooLong, std::nullopt},
        {"Multipart/Form-Data; BOUNDARY=\"a b:c\"", "a b:c"},
        {"multipart/form-data; charset=utf-8; boundary=x", "x"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/x-www-form-urlencoded", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MultipartBoundary(c.contentType), c.boundary) << c.contentType;
}
