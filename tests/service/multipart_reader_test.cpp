/*
 * Builds multipart/form-data bodies by hand, feeds them piecewise to a MultipartReader and checks
 * either the parts it reports or the error it raises. Read() cuts a body at seeded random places,
 * and the reader calls a RecordingSink, which collects the parts for comparison with the expected
 * list. Well-formed bodies must give the same parts however they are cut, and broken ones must end
 * in an HttpError of kind MalformedBody. The last test feeds a reader directly, to measure how
 * much it takes before it refuses an endless line.
 */
#include "http_error.h"
#include "multipart_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace orvanta::service;

namespace {

// Must stay longer than 40 characters: the near-miss data below takes the first 40 and adds an x,
// which would otherwise be a real delimiter followed by junk.
const std::string kBoundary = "---------------------------123456789plornplornvask77772212gasvza";

struct Part {
    std::string name;
    // A dash stands for a part without a file name, so that it differs from a file name sent
    // empty, as a file field without a file has.
    std::string fileName = "-";
    std::string data;
    // Compared along with the rest, so a part whose end is never reported does not equal the
    // expected one.
    bool ended = false;
    bool operator==(const Part&) const = default;
};

class RecordingSink : public PartSink {
public:
    void partBegins(const PartHeaders& headers) override {
        parts.push_back({headers.name, headers.fileName.value_or("-"), {}, false});
    }
    // Appends, because the data of one part may arrive in several calls. It relies on partBegins
    // having come first, as does partEnds.
    void partData(std::string_view bytes) override { parts.back().data += bytes; }
    void partEnds() override { parts.back().ended = true; }

    std::vector<Part> parts;
};

// Feeds the body in pieces of random size, as the network would hand them over, so that a
// delimiter or a header line split across two pieces is read the same as a whole one. Odd seeds
// cut small pieces, even ones pieces up to the whole body.
std::vector<Part> Read(const std::string& body, unsigned seed) {
    RecordingSink sink;
    MultipartReader reader(kBoundary, sink);
    std::mt19937 random(seed);
    // The upper limit is at least 1, since the distribution needs a range that is not empty even
    // for an empty body.
    std::uniform_int_distribution<std::size_t> pieceSize(
        1, seed % 2 ? 97 : std::max<std::size_t>(body.size(), 1));
    for (std::size_t at = 0; at < body.size();) {
        // Cuts the last piece to what is left: at 90 of 100 bytes, a drawn size of 50 becomes 10.
        const std::size_t size = std::min(pieceSize(random), body.size() - at);
        reader.feed(std::string_view(body).substr(at, size));
        at += size;
    }
    // Only here does the reader learn that no more bytes come, so a body without its close
    // delimiter cannot be told from a slow one before this call.
    reader.finish();
    return sink.parts;
}

// The line break at the end belongs to the delimiter that follows, not to the data, so empty bytes
// give an empty part. The file name goes in unescaped, which the refusal cases use to place a
// stray quote.
std::string FilePart(const std::string& fileName, const std::string& bytes) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"upload[]\"; filename=\"" +
           fileName + "\"\r\nContent-Type: image/pjpeg\r\n\r\n" + bytes + "\r\n";
}

const std::string kClose = "--" + kBoundary + "--\r\n";

// Holds the zero byte, CR and LF among the rest, so data treated as text or as a C string would
// come out changed.
std::string AllBytes() {
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes.push_back(char(value));
    return bytes;
}

} // namespace

TEST(MultipartReader, ReadsWellFormedBodiesInAnyPieces) {
    // Data that begins like the delimiter but is not one must come through untouched.
    const std::string nearMiss = "\r\n--" + kBoundary.substr(0, 40) + "x\r\n-\r\n--" +
                                 kBoundary.substr(0, kBoundary.size() - 1) + "\r";
    // Blanks after many delimiters, so that some piece ends between the CR and the LF after them.
    std::string padded;
    std::vector<Part> paddedParts;
    // Builds the body and the parts expected of it side by side, f0 to f23, each with the value v
    // and an unquoted name.
    for (int i = 0; i < 24; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        padded += "--" + kBoundary + " \t\r\nContent-Disposition: form-data; name=" + name +
                  "\r\n\r\nv\r\n";
        paddedParts.push_back({name, "-", "v", true});
    }
    const struct {
        const char* what;
        std::string body;
        std::vector<Part> parts;
    } cases[] = {
        {"the client's body with its trailing zero byte",
         FilePart("photo.jpeg", AllBytes()) + kClose + std::string(1, '\0'),
         {{"upload[]", "photo.jpeg", AllBytes(), true}}},
        {"an empty file",
         FilePart("empty.txt", "") + kClose,
         {{"upload[]", "empty.txt", "", true}}},
        {"data that nearly holds the delimiter",
         FilePart("a", nearMiss) + kClose,
         {{"upload[]", "a", nearMiss, true}}},
        {"preamble, a plain field, then the file, then an epilogue",
         "preamble text\r\n--" + kBoundary +
             "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n" +
             FilePart("C:\\data\\report.pdf", "bytes") + kClose + "epilogue --" + kBoundary +
             "\r\n",
         {{"note", "-", "hello", true}, {"upload[]", "C:\\data\\report.pdf", "bytes", true}}},
        {"parts that end with their headers, as a file field without a file is sent",
         "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"; filename=\"\"" +
             "\r\nContent-Transfer-Encoding: binary\r\n\r\n" + FilePart("b.txt", "x") + "--" +
             kBoundary + "\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\n" + kClose,
         {{"a", "", "", true}, {"upload[]", "b.txt", "x", true}, {"c", "-", "", true}}},
        {"blanks after the delimiters", padded + kClose, paddedParts},
        {"header names in any case, blanks after the delimiter",
         "--" + kBoundary +
             "  \r\ncontent-disposition: FORM-DATA;name=upload[];filename=b.txt\r\n\r\nx\r\n" +
             kClose,
         {{"upload[]", "b.txt", "x", true}}},
    };
    for (const auto& c : cases) {
        // Ten odd seeds and ten even ones, so each body is read both in small pieces and in large
        // ones. The seed in the message is enough to repeat a failing cut.
        for (unsigned seed = 1; seed <= 20; ++seed)
            EXPECT_EQ(Read(c.body, seed), c.parts) << c.what << ", seed " << seed;
    }
}

TEST(MultipartReader, RefusesMalformedAndTruncatedBodies) {
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"no close delimiter", FilePart("a.txt", "abc")},
        {"cut inside the data", FilePart("a.txt", "abc").substr(0, 150)},
        {"cut inside the headers", FilePart("a.txt", "abc").substr(0, 30)},
        {"another boundary", "--other\r\nContent-Disposition: form-data; name=\"upload[]\"; "
                             "filename=\"a\"\r\n\r\nabc\r\n--other--\r\n"},
        {"junk after a delimiter", "--" + kBoundary + "junk\r\n" + kClose},
        {"a part without Content-Disposition",
         "--" + kBoundary + "\r\nContent-Type: text/plain\r\n\r\nabc\r\n" + kClose},
        {"a header line without a colon",
         "--" + kBoundary + "\r\nContent-Disposition form-data\r\n\r\nabc\r\n" + kClose},
        {"a quote inside the file name", FilePart("a\"b.txt", "abc") + kClose},
        {"a quote that ends the file name early",
         FilePart("C:\\data\\x;y=\"z\".bin", "abc") + kClose},
        {"an unclosed quote",
         "--" + kBoundary +
             "\r\nContent-Disposition: form-data; name=\"upload[]\"; filename=\"a\r\n\r\nx\r\n" +
             kClose},
        {"not form-data",
         "--" + kBoundary + "\r\nContent-Disposition: attachment; name=\"upload[]\"\r\n\r\nx\r\n" +
             kClose},
        {"a header block that never ends", "--" + kBoundary +
                                               "\r\nContent-Disposition: form-data; name=\"" +
                                               std::string(20000, 'n') + "\"\r\n\r\n" + kClose},
    };
    for (const auto& c : cases) {
        // The refusal must not depend on where the body is cut, nor on whether feed or finish
        // raises it.
        for (unsigned seed = 1; seed <= 5; ++seed) {
            try {
                Read(c.body, seed);
                // Reached only when Read returned normally. It records the failure and lets the
                // other seeds and cases run on.
                ADD_FAILURE() << c.what << " was read";
            } catch (const HttpError& refused) {
                EXPECT_EQ(refused.kind(), HttpFailureKind::MalformedBody) << c.what;
            }
        }
    }
}

// A header line that never ends is refused once it passes the bound of a part's header block,
// wherever it starts, and not after the reader has held much more.
TEST(MultipartReader, RefusesAHeaderLineWithoutEndBeforeHoldingMuchMore) {
    constexpr std::size_t kBound = 16 * 1024;
    constexpr std::size_t kPiece = 512;
    const std::string delimiter = "--" + kBoundary;
    struct Case {
        const char* name;
        std::string start;
    };
    const Case cases[] = {
        {"after the delimiter", delimiter},
        {"the first header line", delimiter + "\r\nContent-Disposition: form-data; name=\""},
        {"a later header line", delimiter +
                                    "\r\nContent-Disposition: form-data; name=\"upload[]\"; "
                                    "filename=\"a\"\r\nContent-Type: "},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        MultipartReader reader(kBoundary, sink);
        std::size_t fed = 0;
        bool refused = false;
        try {
            reader.feed(c.start);
            fed = c.start.size();
            // Blanks may follow a delimiter, so only blanks keep that line open; an x there would
            // be refused at once as junk and never reach the bound.
            const std::string endless(kPiece, c.start == delimiter ? ' ' : 'x');
            // Gives up at 64 times the bound, 1 MiB, so a reader that never refuses fails the
            // check below and does not loop for ever.
            while (fed < 64 * kBound) {
                reader.feed(endless);
                // Counted only after feed returns, so the piece that brings the refusal is not in
                // the sum.
                fed += kPiece;
            }
        } catch (const HttpError& refusal) {
            refused = true;
            EXPECT_EQ(refusal.kind(), HttpFailureKind::MalformedBody) << c.name;
        }
        EXPECT_TRUE(refused) << c.name;
        // Leaves room for the start, the bound of 16384 bytes and one piece of 512, as the bound
        // may be passed in the middle of a piece.
        EXPECT_LE(fed, c.start.size() + kBound + kPiece) << c.name;
    }
}
