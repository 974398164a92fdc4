/*
 * Checks the reading of an HTTP/1 answer layer by layer: the head, the rule for where its body
 * ends, the chunked coding, and the reader that joins them. Each layer is first tested with tables
 * of its own. The decoder and the reader carry state between calls, so their inputs are fed whole
 * and then repeatedly in random small pieces; the result must not depend on where the input is
 * split. For the reader, the end of the connection is an event too, and it decides between a
 * complete and a cut answer.
 */
#include "http_response_reader.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

using Fields = std::vector<std::pair<QByteArray, QByteArray>>;

// Feeds `input` in random pieces of 1 to 7 bytes, the way a slow connection delivers it.
template <typename Feed> void FeedInPieces(QByteArrayView input, Feed feed) {
    for (qsizetype at = 0; at < input.size();) {
        // The upper bound of bounded() is exclusive, so 8 gives at most 7, and the minimum trims
        // the last piece. Empty input never reaches `feed` at all.
        const qsizetype piece =
            std::min<qsizetype>(input.size() - at, QRandomGenerator::global()->bounded(1, 8));
        feed(input.sliced(at, piece));
        at += piece;
    }
}

} // namespace

TEST(ResponseHead, StatusLineAndFields) {
    // The heads come without the blank line that ends them. Values lose the white space around
    // them, a lone LF ends a line as well as CRLF does, and a folded line joins the one before
    // with a single space: "one", then tab and "two", gives "one two". The reason phrase may be
    // missing.
    const struct {
        const char* head;
        int status;
        Fields fields;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length:  5 ",
         200,
         {{"Content-Type", "text/html"}, {"Content-Length", "5"}}},
        {"HTTP/1.0 404 Not Found", 404, {}},
        {"HTTP/1.1 204", 204, {}},
        {"HTTP/1.1 200 OK\nSet-Cookie: a=1\nSet-Cookie: b=2",
         200,
         {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}},
        {"HTTP/1.1 200 OK\r\nX-Long: one\r\n\t two\r\nEmpty:",
         200,
         {{"X-Long", "one two"}, {"Empty", ""}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.head);
        const std::optional<ResponseHead> head = ParseResponseHead(test.head);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, test.status);
        EXPECT_EQ(head->fields, test.fields);
    }
    // Names match without regard to case. field() gives the first match and fieldValues() all of
    // them in order; an absent field is nullopt, unlike a present one with an empty value.
    const ResponseHead head =
        *ParseResponseHead("HTTP/1.1 200 OK\r\nset-cookie: a\r\nSET-COOKIE: b");
    EXPECT_EQ(head.field("Set-Cookie"), QByteArray("a"));
    EXPECT_EQ(head.fieldValues("Set-Cookie"), (std::vector<QByteArray>{"a", "b"}));
    EXPECT_EQ(head.field("Location"), std::nullopt);
}

// The status must be three digits from 100 up, followed by a space or the end of the line, and the
// protocol name is case-sensitive. One bad field line refuses the whole head; a folded line needs
// a field before it to continue.
TEST(ResponseHead, WhatIsNotAnHttpHeadIsRefused) {
    for (const char* head : {"", "SSH-2.0-OpenSSH_9.2", "HTTP/2 200 OK", "HTTP/1.1 20 OK",
                             "HTTP/1.1 200OK", "HTTP/1.1 099 Low", "http/1.1 200 OK",
                             "HTTP/1.1 200 OK\r\nno colon", "HTTP/1.1 200 OK\r\nBad Name: x",
                             "HTTP/1.1 200 OK\r\n: no name", "HTTP/1.1 200 OK\r\n folded first"})
        EXPECT_EQ(ParseResponseHead(head), std::nullopt) << head;
}

TEST(ResponseHead, FramingOfTheBody) {
    using Kind = BodyFraming::Kind;
    // Repeated lengths are accepted when they agree, so 7, 7 and 7 give 7, while 7 and 8 leave the
    // end of the body unknown. The twenty nines do not fit in a qint64. Chunked coding overrides
    // Content-Length, and the statuses 204, 304 and 100 have no body whatever the fields say.
    const struct {
        const char* head;
        std::optional<Kind> kind; // none: the head cannot say where its body ends
        // Stays 0 for each kind other than Length.
        qint64 length;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5", Kind::Length, 5},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0", Kind::Length, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7, 7\r\nContent-Length: 7", Kind::Length, 7},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 8", std::nullopt, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1", std::nullopt, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12abc", std::nullopt, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999", std::nullopt, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5", Kind::Chunked, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked", Kind::Chunked, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip", Kind::UntilClose, 0},
        {"HTTP/1.0 200 OK", Kind::UntilClose, 0},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 5", Kind::Empty, 0},
        {"HTTP/1.1 304 Not Modified", Kind::Empty, 0},
        {"HTTP/1.1 100 Continue", Kind::Empty, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.head);
        // The parse result is used unchecked, so a head added to this table must be one that
        // ParseResponseHead accepts.
        const std::optional<BodyFraming> framing = FramingOf(*ParseResponseHead(test.head));
        ASSERT_EQ(framing.has_value(), test.kind.has_value());
        if (framing) {
            EXPECT_EQ(framing->kind, *test.kind);
            EXPECT_EQ(framing->length, test.length);
        }
    }
}

TEST(ChunkedDecoder, DecodesWholeOrInPieces) {
    using State = ChunkedDecoder::State;
    // Sizes are hexadecimal, so A announces ten bytes. Data is counted, not searched for line
    // ends, which lets the binary row carry CR, LF and NUL; its lengths are given because of the
    // NUL.
    const struct {
        const char* name;
        QByteArray coded;
        State state;
        // What has been decoded by the time the input ends or is refused. With size 3 and data
        // abcd, abc has already been delivered when the missing line end is noticed.
        QByteArray body;
    } cases[] = {
        {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", State::Done, "hello world"},
        {"extensions, upper-case hex", "A;name=value\r\n0123456789\r\n0;x\r\n\r\n", State::Done,
         "0123456789"},
        {"a trailer", "3\r\nabc\r\n0\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n", State::Done, "abc"},
        {"lines ending in LF alone", "3\nabc\n0\n\n", State::Done, "abc"},
        {"binary data with line ends in it", QByteArray("4\r\n\r\n\0\n\r\n0\r\n\r\n", 14),
         State::Done, QByteArray("\r\n\0\n", 4)},
        {"what follows the last chunk is not body", "1\r\nx\r\n0\r\n\r\nGARBAGE", State::Done, "x"},
        {"cut inside a chunk", "5\r\nhel", State::More, "hel"},
        {"cut before the trailer ends", "1\r\nx\r\n0\r\n", State::More, "x"},
        {"no size", "\r\nabc\r\n", State::Malformed, ""},
        {"not hex", "zz\r\n", State::Malformed, ""},
        {"junk after the size", "3 x\r\nabc\r\n", State::Malformed, ""},
        {"data longer than its size", "3\r\nabcd\r\n", State::Malformed, "abc"},
        {"a size past 64 bits", "1000000000000000\r\n", State::Malformed, ""},
        {"an endless size line", "1;" + QByteArray(10000, 'x'), State::Malformed, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        {
            ChunkedDecoder decoder;
            QByteArray body;
            EXPECT_EQ(decoder.feed(test.coded, body), test.state);
            EXPECT_EQ(body, test.body);
        }
        // Random splits fall inside size lines, between CR and LF and within data, so several
        // rounds cover more of those places than one would.
        for (int round = 0; round < 20; ++round) {
            ChunkedDecoder decoder;
            QByteArray body;
            State state = State::More;
            // `body` collects the data of all pieces, but `state` keeps only the last answer. Done
            // and Malformed therefore have to last: in the GARBAGE row, pieces that arrive after
            // the end must still report Done and add nothing.
            FeedInPieces(test.coded,
                         [&](QByteArrayView piece) { state = decoder.feed(piece, body); });
            ASSERT_EQ(state, test.state);
            ASSERT_EQ(body, test.body);
        }
    }
}

TEST(ResponseReader, ReadsOneAnswerWholeOrInPieces) {
    using State = ResponseReader::State;
    const struct {
        const char* name;
        QByteArray answer;
        // The state once all bytes are in, with the connection still open.
        State afterInput;
        // What closed() returns. An answer still at More becomes Complete only if its body runs
        // until the close; otherwise it is Cut. Complete and Malformed stay as they are.
        State atClose;
        // Status of the final answer: the interim 100 and 102 are passed over and 201 is reported.
        // It is 0 while no head has been accepted, which includes a head refused for its length
        // field alone.
        int status;
        // Bytes beyond the stated length are left out, so hello with length 2 gives he. A cut
        // answer still hands over what had arrived.
        QByteArray body;
    } cases[] = {
        {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", State::Complete,
         State::Complete, 200, "hello"},
        {"by length, more sent than said", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello",
         State::Complete, State::Complete, 200, "he"},
        {"empty by length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", State::Complete,
         State::Complete, 200, ""},
        {"after interim answers",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
         "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
         State::Complete, State::Complete, 201, "ok"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         State::Complete, State::Complete, 200, "ok"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", State::Complete, State::Complete, 204,
         ""},
        {"until the close", "HTTP/1.0 200 OK\n\nabc", State::More, State::Complete, 200, "abc"},
        {"cut short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", State::More,
         State::Cut, 200, "abc"},
        {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nab",
         State::More, State::Cut, 200, "ab"},
        {"cut inside the head", "HTTP/1.1 200 OK\r\nContent-", State::More, State::Cut, 0, ""},
        {"nothing", "", State::More, State::Cut, 0, ""},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", State::Malformed, State::Malformed, 0, ""},
        {"a bad length", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nabc", State::Malformed,
         State::Malformed, 0, ""},
        {"an endless head", "HTTP/1.1 200 OK\r\nX: " + QByteArray(70000, 'x'), State::Malformed,
         State::Malformed, 0, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        for (int round = 0; round < 20; ++round) {
            ResponseReader reader;
            // The first round feeds the answer in one call, the others in random pieces. For the
            // empty answer those later rounds make no feed() call, so a reader that got nothing
            // must also report More.
            if (round == 0)
                reader.feed(test.answer);
            else
                FeedInPieces(test.answer, [&](QByteArrayView piece) { reader.feed(piece); });
            // state() has to be read before closed(), which tells the reader that no more bytes
            // will come. The body is taken last, so it is checked as it stands after the close.
            ASSERT_EQ(reader.state(), test.afterInput);
            ASSERT_EQ(reader.closed(), test.atClose);
            ASSERT_EQ(reader.head().status, test.status);
            ASSERT_EQ(reader.takeBody(), test.body);
        }
    }
}
