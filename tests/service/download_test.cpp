// Downloads as browsers, curl -C - and curl -r ask for them: HEAD, one byte range, If-Range,
// If-None-Match and If-Match, and the headers that name, type and verify the file.
#include "service_client.h"
#include "test_server.h"

#include <gtest/gtest.h>

using namespace orvanta::service;

namespace {

// The first 1000 bytes of 0, 1, ..., 255, 0, 1, ...; its SHA-256 as hex and as base64.
std::string Thousand() {
    // The value wraps at 256, so byte i holds i % 256: byte 10 is 10, byte 990 is 222 and the
    // last, byte 999, is 231. Neighbouring slices therefore differ, and a range that is off by one
    // shows in the body.
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(char(i % 256));
    return bytes;
}
// Both constants belong to exactly the bytes Thousand() makes. Change its length or pattern and
// both must be computed again, or the ETag and Repr-Digest checks fail.
constexpr const char* kHex = "a8af099bf2e878609558dbf69d8f88f4a31040a8cf84b549a0cfa912f12ffc3f";
constexpr const char* kDigest = "sha-256=:qK8Jm/LoeGCVWNv2nY+I9KMQQKjPhLVJoM+pEvEv/D8=:";

} // namespace

// Each case goes out as a GET and as a HEAD for the same stored file. A range that is understood
// but cannot be met gives 416, while one that is malformed or in another unit is ignored and gives
// the whole file with 200.
TEST(Download, AnswersWholeFilesAndOneRange) {
    TestServer server;
    const std::string bytes = Thousand();
    const std::string path = server.storeBytes("report.pdf", bytes);
    // The tag expected is the file's SHA-256 in hex within double quotes. The quotes are part of
    // the tag, so If-Range must send them too.
    const std::string etag = std::string("\"") + kHex + "\"";
    TestClient client("127.0.0.1", server.port());
    const struct {
        const char* what;
        HttpHeaders headers;
        // The status a GET gets; the loop below replaces it with 200 for a HEAD. Where it is 416,
        // first and count are not looked at.
        int status;
        std::size_t first; // of the bytes expected
        std::size_t count;
        const char* contentRange; // "" when none is expected
    } cases[] = {
        {"no range", {}, 200, 0, 1000, ""},
        {"the first byte", {{"Range", "bytes=0-0"}}, 206, 0, 1, "bytes 0-0/1000"},
        {"a middle slice", {{"Range", "bytes=10-19"}}, 206, 10, 10, "bytes 10-19/1000"},
        {"from an offset on (curl -C -)",
         {{"Range", "bytes=990-"}},
         206,
         990,
         10,
         "bytes 990-999/1000"},
        {"a suffix", {{"Range", "bytes=-10"}}, 206, 990, 10, "bytes 990-999/1000"},
        {"a suffix longer than the file",
         {{"Range", "bytes=-5000"}},
         206,
         0,
         1000,
         "bytes 0-999/1000"},
        {"an end past the end", {{"Range", "bytes=995-5000"}}, 206, 995, 5, "bytes 995-999/1000"},
        {"an end past 64 bits",
         {{"Range", "bytes=0-99999999999999999999999"}},
         206,
         0,
         1000,
         "bytes 0-999/1000"},
        {"blanks and case", {{"Range", " Bytes = 0-1 "}}, 200, 0, 1000, ""},
        {"a start past the end", {{"Range", "bytes=1000-"}}, 416, 0, 0, "bytes */1000"},
        {"an empty suffix", {{"Range", "bytes=-0"}}, 416, 0, 0, "bytes */1000"},
        {"two ranges", {{"Range", "bytes=0-0,1-1"}}, 416, 0, 0, "bytes */1000"},
        {"many ranges",
         {{"Range", "bytes=" + std::string(2000, '1') + "-,0-1"}},
         416,
         0,
         0,
         "bytes */1000"},
        {"a last before the first (ignored)", {{"Range", "bytes=5-1"}}, 200, 0, 1000, ""},
        {"no number (ignored)", {{"Range", "bytes=abc"}}, 200, 0, 1000, ""},
        {"a sign (ignored)", {{"Range", "bytes=+1-2"}}, 200, 0, 1000, ""},
        {"another unit (ignored)", {{"Range", "items=0-1"}}, 200, 0, 1000, ""},
        {"If-Range with the ETag",
         {{"Range", "bytes=0-0"}, {"If-Range", etag}},
         206,
         0,
         1,
         "bytes 0-0/1000"},
        {"If-Range with another ETag",
         {{"Range", "bytes=0-0"}, {"If-Range", "\"other\""}},
         200,
         0,
         1000,
         ""},
        {"If-Range with a weak ETag",
         {{"Range", "bytes=0-0"}, {"If-Range", "W/" + etag}},
         200,
         0,
         1000,
         ""},
        {"If-Range with a date",
         {{"Range", "bytes=0-0"}, {"If-Range", "Mon, 21 Dec 2026 00:00:00 GMT"}},
         200,
         0,
         1000,
         ""},
    };
    for (const auto& c : cases) {
        for (const bool head : {false, true}) {
            const auto answer = head ? client.head(path, c.headers) : client.get(path, c.headers);
            // An ASSERT, since the lines below dereference the answer: without one the test has to
            // stop here.
            ASSERT_TRUE(answer) << c.what;
            const std::string what = std::string(c.what) + (head ? " (HEAD)" : "");
            // Ranges are for GET alone: a HEAD describes the whole file whatever it asks.
            const int status = head ? 200 : c.status;
            EXPECT_EQ(answer->status, status) << what;
            // An absent header is expected to read as an empty string, so this also checks that a
            // whole file and a HEAD carry no Content-Range.
            EXPECT_EQ(answer->header("Content-Range"), head ? "" : c.contentRange) << what;
            EXPECT_EQ(answer->header("Accept-Ranges"), "bytes") << what;
            // A 416 describes no bytes of the file, so it must not carry the file's digest, and
            // the checks of length, body and tag below do not apply to it.
            if (status == 416) {
                EXPECT_EQ(answer->header("Repr-Digest"), "") << what;
                continue;
            }
            // A HEAD gives the length a GET of the whole file would have, 1000, though its body is
            // empty. For a GET it is the length of the slice: "bytes=995-5000" is cut at byte 999
            // and gives 5.
            EXPECT_EQ(answer->header("Content-Length"), std::to_string(head ? 1000 : c.count))
                << what;
            // Compared within EXPECT_TRUE, so a failure prints the case and not up to 1000 raw
            // bytes. For "bytes=-10" the body must equal substr(990, 10).
            EXPECT_TRUE(answer->body == (head ? "" : bytes.substr(c.first, c.count))) << what;
            EXPECT_EQ(answer->header("ETag"), etag) << what;
            // The digest covers the whole file, so it is expected with a 200 only. A 206 must come
            // without it, even when its range spans all 1000 bytes.
            EXPECT_EQ(answer->header("Repr-Digest"), status == 200 ? kDigest : "") << what;
            // The type stays generic although the name ends in .pdf. Together with nosniff and the
            // attachment disposition it has a browser save the file and not display it.
            EXPECT_EQ(answer->header("Content-Type"), "application/octet-stream");
            EXPECT_EQ(answer->header("X-Content-Type-Options"), "nosniff");
            EXPECT_EQ(answer->header("Content-Disposition"),
                      "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf");
        }
    }
}

// If-Match is judged first, then If-None-Match, then Range: a failed If-Match gives 412 even when
// If-None-Match would give 304. A weak tag satisfies If-None-Match but not If-Match, which needs a
// strong one.
TEST(Download, AnswersConditionalRequestsByTheTag) {
    TestServer server;
    const std::string bytes = Thousand();
    const std::string path = server.storeBytes("report.pdf", bytes);
    const std::string etag = std::string("\"") + kHex + "\"";
    TestClient client("127.0.0.1", server.port());
    const struct {
        const char* what;
        HttpHeaders headers;
        int status;
    } cases[] = {
        {"If-None-Match with the tag", {{"If-None-Match", etag}}, 304},
        {"If-None-Match with the tag in a list", {{"If-None-Match", "\"a\", " + etag}}, 304},
        {"If-None-Match with the tag made weak", {{"If-None-Match", "W/" + etag}}, 304},
        {"If-None-Match with *", {{"If-None-Match", "*"}}, 304},
        {"If-None-Match with another tag", {{"If-None-Match", "\"other\""}}, 200},
        {"If-None-Match malformed", {{"If-None-Match", kHex}}, 200},
        {"If-Match with the tag", {{"If-Match", etag}}, 200},
        {"If-Match with *", {{"If-Match", "*"}}, 200},
        {"If-Match with the tag in a list", {{"If-Match", "\"a\",\t" + etag}}, 200},
        {"If-Match with another tag", {{"If-Match", "\"other\""}}, 412},
        {"If-Match with the tag made weak", {{"If-Match", "W/" + etag}}, 412},
        {"If-Match before If-None-Match",
         {{"If-Match", "\"other\""}, {"If-None-Match", etag}},
         412},
        {"If-None-Match before Range", {{"If-None-Match", etag}, {"Range", "bytes=0-0"}}, 304},
        {"If-Match with Range", {{"If-Match", etag}, {"Range", "bytes=0-0"}}, 206},
    };
    for (const auto& c : cases) {
        for (const bool head : {false, true}) {
            const auto answer = head ? client.head(path, c.headers) : client.get(path, c.headers);
            ASSERT_TRUE(answer) << c.what;
            const std::string what = std::string(c.what) + (head ? " (HEAD)" : "");
            // Only the 206 differs for a HEAD, which ignores Range. The 304 and 412 cases must
            // come out the same for both methods.
            const int status = head && c.status == 206 ? 200 : c.status;
            EXPECT_EQ(answer->status, status) << what;
            // A 304 still names the tag and the full length of 1000, though no body follows.
            if (status == 304) {
                EXPECT_EQ(answer->header("ETag"), etag) << what;
                EXPECT_EQ(answer->header("Content-Length"), "1000") << what;
                EXPECT_EQ(answer->body, "") << what;
            }
            // Only a whole file is compared here. For the 206 and the 412 the status alone is
            // checked.
            if (status == 200 && !head) {
                EXPECT_TRUE(answer->body == bytes) << what;
            }
        }
    }
}

// The plain filename puts an underscore for every byte outside ASCII and for a double quote, while
// filename* carries the real name percent-encoded in UTF-8. An accented letter stored as two bytes
// thus gives two underscores; stored as the single byte E9 it gives one, yet filename* has %C3%A9
// for both.
TEST(Download, NamesTheFileToSaveInUtf8) {
    TestServer server;
    const struct {
        const char* name;
        const char* disposition;
    } cases[] = {
        {"plain.txt", "attachment; filename=\"plain.txt\"; filename*=UTF-8''plain.txt"},
        {"\xC3\xA9t\xC3\xA9 \xD0\x96.txt",
         "attachment; filename=\"__t__ __.txt\"; filename*=UTF-8''%C3%A9t%C3%A9%20%D0%96.txt"},
        {"\xE9t\xE9.txt", // Windows-1252, as names made elsewhere may be
         "attachment; filename=\"_t_.txt\"; filename*=UTF-8''%C3%A9t%C3%A9.txt"},
        {"a\"b;c'd%.txt",
         "attachment; filename=\"a_b;c'd%.txt\"; filename*=UTF-8''a%22b%3Bc%27d%25.txt"},
    };
    // Read raw, byte for byte as sent.
    for (const auto& c : cases) {
        const std::string path = server.storeBytes(c.name, "x");
        const RawReply reply = RawExchange(
            server.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(reply.head().starts_with("HTTP/1.1 200 ")) << c.name;
        // The line breaks on both sides make the whole header line match, so extra text after the
        // expected value fails too.
        EXPECT_NE(
            reply.head().find("\r\nContent-Disposition: " + std::string(c.disposition) + "\r\n"),
            std::string::npos)
            << c.name << "\n"
            << reply.head();
    }
}

TEST(Download, AnEmptyFileHasNoRangeToGive) {
    TestServer server;
    TestClient client("127.0.0.1", server.port());
    const std::string path = server.storeBytes("empty.bin", "");
    const auto whole = client.get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->header("Content-Length"), "0");
    EXPECT_EQ(whole->header("Repr-Digest"),
              "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:");
    const auto range = client.get(path, {{"Range", "bytes=0-"}});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->status, 416);
    EXPECT_EQ(range->header("Content-Range"), "bytes */0");
}
