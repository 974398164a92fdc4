#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <utility>
#include <vector>

// The status line and header fields of an HTTP/1.x answer.
struct ResponseHead {
    int status = 0;
    std::vector<std::pair<QByteArray, QByteArray>> fields; // names as sent, values trimmed

    // The value of the first field of that name (any case), if there is one.
    std::optional<QByteArray> field(QByteArrayView name) const;
    // The values of every field of that name, in order.
    std::vector<QByteArray> fieldValues(QByteArrayView name) const;
};

// A head without its closing blank line, lines ending in CR LF or LF. None when the status line
// is not HTTP/1.x, a field has no name, or a continuation line has nothing to continue.
std::optional<ResponseHead> ParseResponseHead(QByteArrayView head);

// How the body after a head ends, for the answer to a request other than HEAD.
struct BodyFraming {
    enum class Kind { Empty, Length, Chunked, UntilClose };
    Kind kind = Kind::UntilClose;
    qint64 length = 0; // for Kind::Length
};

// None when the Content-Length fields are not one non-negative number.
std::optional<BodyFraming> FramingOf(const ResponseHead& head);

// Decodes the chunked transfer coding, fed in pieces of any size.
class ChunkedDecoder {
public:
    enum class State { More, Done, Malformed };

    // Appends the data in `input` to `body`. Once Done or Malformed, further input is ignored.
    State feed(QByteArrayView input, QByteArray& body);

private:
    enum class Step { SizeLine, Data, DataEnd, Trailer, Done, Malformed };

    bool takeLine(QByteArrayView input, qsizetype& at);
    Step afterSizeLine(const QByteArray& line);

    Step step_ = Step::SizeLine;
    QByteArray line_; // the line read so far
    qint64 left_ = 0; // data bytes left in the current chunk
};

// Reads one answer fed in pieces as they arrive: interim (1xx) heads are skipped, then the head
// and the body as its framing says.
class ResponseReader {
public:
    enum class State { More, Complete, Malformed, Cut };

    State feed(QByteArrayView input);
    // The connection has closed: Complete for a body that runs until the close, Cut for an
    // answer it ended too soon.
    State closed();

    State state() const { return state_; }
    const ResponseHead& head() const { return head_; }
    QByteArray takeBody() { return std::exchange(body_, {}); }

private:
    State readHead(QByteArrayView& input);
    State readBody(QByteArrayView input);

    State state_ = State::More;
    bool inBody_ = false;
    QByteArray headBuffer_;
    ResponseHead head_;
    BodyFraming framing_;
    ChunkedDecoder chunked_;
    QByteArray body_;
};
