/*
 * Turns the bytes of an HTTP/1.x answer, arriving in pieces of any size, into a status, header
 * fields and a decoded body. ResponseReader buffers input until HeadEnd finds a blank line, then
 * has ParseResponseHead and FramingOf judge the head, and drops it if it is an interim one. The
 * framing of the final head decides how readBody finds the end of the body, with ChunkedDecoder
 * keeping its own position between pieces. Once the reader's state leaves More it stays put, and
 * closed() has to report the end of the connection, since some bodies end only there.
 */
#include "http_response_reader.h"

#include "navigation_request.h"

#include <QByteArrayList>
#include <algorithm>

namespace {

// Bounds for lines that a broken or hostile server could make endless.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kMaxChunkLineBytes = 4096;
// Fifteen hexadecimal digits fill 60 bits; a sixteenth could reach the sign bit. Leading zeros
// count towards the limit.
constexpr qsizetype kMaxChunkSizeDigits = 15; // fits in qint64

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The -1 for any other character is what ends the number in afterSizeLine, so it must stay
// distinct from the digit 0.
int HexValue(char c) {
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArrayView WithoutCr(QByteArrayView line) {
    return line.endsWith('\r') ? line.chopped(1) : line;
}

// "HTTP/1.1 200 OK"; the reason phrase may be missing.
std::optional<int> StatusOf(QByteArrayView line) {
    // "HTTP/1." fills indexes 0 to 6, the minor version is at 7 and the space at 8, so the code
    // occupies 9 to 11. The size test comes first to keep these reads in range.
    constexpr qsizetype kCodeAt = 9;
    if (line.size() < kCodeAt + 3 || !line.startsWith("HTTP/1.") || !IsDigit(line[7]) ||
        line[8] != ' ')
        return std::nullopt;
    int status = 0;
    for (qsizetype i = kCodeAt; i < kCodeAt + 3; ++i) {
        if (!IsDigit(line[i]))
            return std::nullopt;
        status = status * 10 + (line[i] - '0');
    }
    // "HTTP/1.1 200" passes, while "HTTP/1.1 2000" fails for want of a space after the third
    // digit, and "099" fails as below 100.
    if (status < 100 || (line.size() > kCodeAt + 3 && line[kCodeAt + 3] != ' '))
        return std::nullopt;
    return status;
}

// Accepts digits alone, so a sign, an inner space or an empty text gives none.
std::optional<qint64> DecimalOf(QByteArrayView text) {
    constexpr qsizetype kMaxDigits = 18; // fits in qint64
    if (text.isEmpty() || text.size() > kMaxDigits)
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Content-Length, which may be repeated or a list as long as every entry says the same: none when
// it is not valid, an empty value when there is none.
std::optional<std::optional<qint64>> ContentLengthOf(const ResponseHead& head) {
    std::optional<qint64> length;
    for (const QByteArray& value : head.fieldValues("Content-Length")) {
        for (const QByteArray& entry : value.split(',')) {
            // "5, 5" yields 5, while "5, 6" is refused for disagreeing and "5," for its empty last
            // entry.
            const std::optional<qint64> number = DecimalOf(entry.trimmed());
            if (!number || (length && *length != *number))
                return std::nullopt;
            length = number;
        }
    }
    return length;
}

// Where the blank line that ends a head starts, and where the body after it starts.
qsizetype HeadEnd(const QByteArray& buffer, qsizetype& bodyStart) {
    // In "A: b\r\n\r\n" the LF at index 5 matches: 5 is returned and the body starts at 8. The
    // head cut there still ends in a CR, which WithoutCr removes later. If a piece stops inside
    // the blank line nothing matches yet, and the next call searches the longer buffer again.
    for (qsizetype at = buffer.indexOf('\n'); at >= 0; at = buffer.indexOf('\n', at + 1)) {
        if (at + 1 < buffer.size() && buffer[at + 1] == '\n') {
            bodyStart = at + 2;
            return at;
        }
        if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n') {
            bodyStart = at + 3;
            return at;
        }
    }
    return -1;
}

} // namespace

std::optional<QByteArray> ResponseHead::field(QByteArrayView name) const {
    for (const auto& [fieldName, value] : fields) {
        if (IsSameHeaderName(fieldName, name))
            return value;
    }
    return std::nullopt;
}

std::vector<QByteArray> ResponseHead::fieldValues(QByteArrayView name) const {
    std::vector<QByteArray> values;
    for (const auto& [fieldName, value] : fields) {
        if (IsSameHeaderName(fieldName, name))
            values.push_back(value);
    }
    return values;
}

std::optional<ResponseHead> ParseResponseHead(QByteArrayView text) {
    ResponseHead head;
    qsizetype end = text.indexOf('\n');
    const std::optional<int> status = StatusOf(WithoutCr(text.first(end < 0 ? text.size() : end)));
    if (!status)
        return std::nullopt;
    head.status = *status;
    // Here `end` is the LF before the next line; it turns negative once the last line has been
    // taken.
    while (end >= 0) {
        const qsizetype from = end + 1;
        end = text.indexOf('\n', from);
        const QByteArrayView line =
            WithoutCr(text.sliced(from, (end < 0 ? text.size() : end) - from));
        if (line.startsWith(' ') || line.startsWith('\t')) {
            // An old-style continuation line: part of the field above.
            if (head.fields.empty())
                return std::nullopt;
            QByteArray& value = head.fields.back().second;
            // The outer trim covers a field whose first line was empty: "A:" followed by " b"
            // gives "b", without the joining space.
            value = (value + ' ' + line.trimmed().toByteArray()).trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // The name is checked untrimmed, so a space before the colon makes the whole head invalid.
        if (colon < 0 || !IsHeaderName(line.first(colon)))
            return std::nullopt;
        head.fields.emplace_back(line.first(colon).toByteArray(),
                                 line.sliced(colon + 1).trimmed().toByteArray());
    }
    return head;
}

std::optional<BodyFraming> FramingOf(const ResponseHead& head) {
    // These statuses have no body whatever their fields say, so a Content-Length in them is not
    // even looked at.
    if (head.status < 200 || head.status == 204 || head.status == 304)
        return BodyFraming{BodyFraming::Kind::Empty};
    const std::vector<QByteArray> codings = head.fieldValues("Transfer-Encoding");
    if (!codings.empty()) {
        // Only a final "chunked" tells where the body ends; any other coding runs to the close.
        const QByteArray last = codings.back().split(',').back().trimmed();
        // "gzip, chunked" is Chunked, while "chunked, gzip" runs to the close. Content-Length is
        // ignored in both cases.
        return BodyFraming{IsSameHeaderName(last, "chunked") ? BodyFraming::Kind::Chunked
                                                             : BodyFraming::Kind::UntilClose};
    }
    const std::optional<std::optional<qint64>> length = ContentLengthOf(head);
    if (!length)
        return std::nullopt;
    if (!length->has_value())
        return BodyFraming{BodyFraming::Kind::UntilClose};
    return BodyFraming{BodyFraming::Kind::Length, **length};
}

// "3\r\nabc\r\n0\r\n\r\n" goes through SizeLine with 3 bytes left, Data, DataEnd on the empty
// line, SizeLine again with 0, then Trailer to Done. The steps resume where they stopped when the
// input is split anywhere.
ChunkedDecoder::State ChunkedDecoder::feed(QByteArrayView input, QByteArray& body) {
    qsizetype at = 0;
    while (at < input.size() && step_ != Step::Done && step_ != Step::Malformed) {
        switch (step_) {
        case Step::SizeLine:
            // On false the step must be left alone, as takeLine may just have set it to Malformed.
            if (takeLine(input, at))
                step_ = afterSizeLine(std::exchange(line_, {}));
            break;
        case Step::Data: {
            const qsizetype take = qsizetype(std::min<qint64>(left_, input.size() - at));
            body.append(input.sliced(at, take));
            at += take;
            left_ -= take;
            if (left_ == 0)
                step_ = Step::DataEnd;
            break;
        }
        case Step::DataEnd:
            // Anything between the data and its line end means the stated size was wrong.
            if (takeLine(input, at))
                step_ = std::exchange(line_, {}).isEmpty() ? Step::SizeLine : Step::Malformed;
            break;
        case Step::Trailer:
            // Trailer fields say nothing the page needs; the blank line ends the body.
            if (takeLine(input, at) && std::exchange(line_, {}).isEmpty())
                step_ = Step::Done;
            break;
        case Step::Done:
        case Step::Malformed:
            break;
        }
    }
    if (step_ == Step::Done)
        return State::Done;
    return step_ == Step::Malformed ? State::Malformed : State::More;
}

// Adds input up to the next LF to the line; true once the line is whole (its CR dropped).
bool ChunkedDecoder::takeLine(QByteArrayView input, qsizetype& at) {
    const qsizetype end = input.indexOf('\n', at);
    const qsizetype stop = end < 0 ? input.size() : end;
    line_ += input.sliced(at, stop - at);
    at = end < 0 ? input.size() : end + 1;
    if (line_.size() > kMaxChunkLineBytes) {
        step_ = Step::Malformed;
        return false;
    }
    if (end < 0)
        return false;
    // The CR is dropped only once the LF is there, so a pair split between two pieces is still
    // recognised.
    if (line_.endsWith('\r'))
        line_.chop(1);
    return true;
}

// "1a2b", perhaps followed by extensions after ";", which we do not use.
ChunkedDecoder::Step ChunkedDecoder::afterSizeLine(const QByteArray& line) {
    qsizetype digits = 0;
    qint64 size = 0;
    // "1a2b" runs through 1, 26 and 418 to 6699.
    for (; digits < line.size() && HexValue(line[digits]) >= 0; ++digits) {
        if (digits == kMaxChunkSizeDigits)
            return Step::Malformed;
        size = size * 16 + HexValue(line[digits]);
    }
    const QByteArray rest = line.sliced(digits).trimmed();
    if (digits == 0 || (!rest.isEmpty() && !rest.startsWith(';')))
        return Step::Malformed;
    left_ = size;
    return size == 0 ? Step::Trailer : Step::Data;
}

ResponseReader::State ResponseReader::feed(QByteArrayView input) {
    if (state_ != State::More)
        return state_;
    if (inBody_)
        return state_ = readBody(input);
    headBuffer_ += input;
    while (!inBody_) {
        qsizetype bodyStart = 0;
        const qsizetype end = HeadEnd(headBuffer_, bodyStart);
        if (end < 0)
            return state_ = headBuffer_.size() > kMaxHeadBytes ? State::Malformed : State::More;
        const std::optional<ResponseHead> head =
            ParseResponseHead(QByteArrayView(headBuffer_).first(end));
        const std::optional<BodyFraming> framing = head ? FramingOf(*head) : std::nullopt;
        if (!framing)
            return state_ = State::Malformed;
        // What stays in the buffer is either the next head, after an interim one, or the start of
        // the body.
        headBuffer_.remove(0, bodyStart);
        // An interim answer (100 Continue and its kind) comes before the real one.
        if (head->status >= 200) {
            head_ = *head;
            framing_ = *framing;
            inBody_ = true;
        }
    }
    // Called even when nothing is left over, so that an answer with an empty body completes now
    // instead of waiting for input that may not come.
    return state_ = readBody(std::exchange(headBuffer_, {}));
}

ResponseReader::State ResponseReader::closed() {
    // A body of known length or in chunks would already be Complete had it ended, so a close
    // before that cuts it, as does one before the final head.
    if (state_ == State::More)
        state_ = inBody_ && framing_.kind == BodyFraming::Kind::UntilClose ? State::Complete
                                                                           : State::Cut;
    return state_;
}

ResponseReader::State ResponseReader::readBody(QByteArrayView input) {
    switch (framing_.kind) {
    case BodyFraming::Kind::Empty:
        return State::Complete;
    case BodyFraming::Kind::Length: {
        // The size of body_ is also the count of bytes received, so the body must not be taken
        // before Complete. With length 10 and 8 bytes held, a piece of 5 adds 2 and the rest is
        // dropped.
        const qsizetype take =
            qsizetype(std::min<qint64>(framing_.length - body_.size(), input.size()));
        body_.append(input.first(take));
        return body_.size() == framing_.length ? State::Complete : State::More;
    }
    case BodyFraming::Kind::Chunked:
        switch (chunked_.feed(input, body_)) {
        case ChunkedDecoder::State::Done:
            return State::Complete;
        case ChunkedDecoder::State::Malformed:
            return State::Malformed;
        case ChunkedDecoder::State::More:
            return State::More;
        }
        break;
    case BodyFraming::Kind::UntilClose:
        body_.append(input);
        break;
    }
    return State::More;
}
