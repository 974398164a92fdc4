#include "multipart_reader.h"

#include "ascii_case.h"
#include "header_parameters.h"
#include "http_error.h"
#include "http_texts.h"

#include <algorithm>
#include <cctype>

namespace orvanta::service {

namespace {

constexpr std::size_t kLongestHeaderBlock = 16 * 1024;
constexpr std::string_view kLineEnd = "\r\n";

[[noreturn]] void Malformed() {
    throw HttpError(HttpFailureKind::MalformedBody, texts::MalformedBody);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

// What is held starts as a line end, so that a delimiter at the very start of the body is found
// like every later one.
MultipartReader::MultipartReader(std::string_view boundary, PartSink& sink)
    : sink_(sink), delimiter_("\r\n--" + std::string(boundary)), held_(kLineEnd) {}

// Bytes are copied only when an earlier piece left some unread (a header line or a delimiter cut
// in two), which a piece of file data seldom does.
void MultipartReader::feed(std::string_view bytes) {
    if (state_ == State::Epilogue)
        return;
    const bool fromHeld = !held_.empty();
    if (fromHeld)
        held_.append(bytes);
    input_ = fromHeld ? std::string_view(held_) : bytes;
    at_ = 0;
    while (step()) {
    }
    if (fromHeld)
        held_.erase(0, at_);
    else
        held_.assign(pending());
    input_ = {};
}

// How many of the last bytes could be the start of a delimiter that the next piece completes.
std::size_t MultipartReader::delimiterStartAtEnd(std::string_view bytes) const {
    const std::size_t longest = std::min(bytes.size(), delimiter_.size() - 1);
    for (std::size_t at = bytes.size() - longest; at < bytes.size(); ++at) {
        if (bytes[at] == delimiter_.front() &&
            std::string_view(delimiter_).starts_with(bytes.substr(at)))
            return bytes.size() - at;
    }
    return 0;
}

void MultipartReader::finish() const {
    if (state_ != State::Epilogue)
        throw HttpError(HttpFailureKind::MalformedBody, texts::TruncatedBody);
}

bool MultipartReader::step() {
    switch (state_) {
    case State::Preamble:
        return skipPreamble();
    case State::AfterDelimiter:
        return readDelimiterEnd();
    case State::Headers:
        return readHeaderLine();
    case State::BodyStart:
        return readBodyStart();
    case State::Body:
        return readBody();
    case State::Epilogue:
        consume(pending().size());
        return false;
    }
    return false;
}

bool MultipartReader::skipPreamble() {
    const std::string_view rest = pending();
    const std::size_t found = rest.find(delimiter_);
    if (found == std::string::npos) {
        consume(rest.size() - delimiterStartAtEnd(rest));
        return false;
    }
    consume(found + delimiter_.size());
    state_ = State::AfterDelimiter;
    return true;
}

// After a delimiter: "--" closes the body; otherwise optional blanks and a line end open a part.
bool MultipartReader::readDelimiterEnd() {
    const std::string_view rest = pending();
    if (rest.size() < 2)
        return false;
    if (rest.starts_with("--")) {
        state_ = State::Epilogue;
        return true;
    }
    const std::size_t lineEnd = rest.find(kLineEnd);
    std::size_t padding = lineEnd == std::string::npos ? rest.size() : lineEnd;
    if (lineEnd == std::string::npos && rest.ends_with('\r'))
        --padding; // the CR of a line end whose LF has not arrived yet
    if (!std::all_of(rest.begin(), rest.begin() + std::ptrdiff_t(padding), IsBlank))
        Malformed();
    if (lineEnd == std::string::npos) {
        if (rest.size() > kLongestHeaderBlock)
            Malformed();
        return false;
    }
    consume(lineEnd + kLineEnd.size());
    state_ = State::Headers;
    headerBytes_ = 0;
    hasDisposition_ = false;
    part_ = {};
    return true;
}

bool MultipartReader::readHeaderLine() {
    const std::string_view rest = pending();
    const std::size_t lineEnd = rest.find(kLineEnd);
    if (lineEnd == std::string::npos) {
        if (headerBytes_ + rest.size() > kLongestHeaderBlock)
            Malformed();
        return false;
    }
    headerBytes_ += lineEnd + kLineEnd.size();
    if (headerBytes_ > kLongestHeaderBlock)
        Malformed();
    const std::string_view line = rest.substr(0, lineEnd);
    consume(lineEnd + kLineEnd.size());
    if (!line.empty()) {
        takeHeader(line);
        return true;
    }
    if (!hasDisposition_)
        Malformed();
    state_ = State::BodyStart;
    sink_.partBegins(part_);
    return true;
}

// A part may end with its headers (a file field sent without a file): the line end taken as the
// blank line was then the delimiter's own, and the rest of the delimiter follows at once.
bool MultipartReader::readBodyStart() {
    const std::string_view dashBoundary = std::string_view(delimiter_).substr(kLineEnd.size());
    const std::string_view rest = pending();
    const std::size_t compared = std::min(rest.size(), dashBoundary.size());
    if (rest.substr(0, compared) != dashBoundary.substr(0, compared)) {
        state_ = State::Body;
        return true;
    }
    if (compared < dashBoundary.size())
        return false;
    consume(dashBoundary.size());
    sink_.partEnds();
    state_ = State::AfterDelimiter;
    return true;
}

void MultipartReader::takeHeader(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || IsBlank(line.front()))
        Malformed();
    if (!SameIgnoringCase(TrimBlanks(line.substr(0, colon)), "Content-Disposition"))
        return;
    const auto value = ParseHeaderValue(line.substr(colon + 1));
    if (hasDisposition_ || !value || value->type != "form-data")
        Malformed();
    const auto name = value->parameters.find("name");
    if (name == value->parameters.end())
        Malformed();
    part_.name = name->second;
    if (const auto fileName = value->parameters.find("filename");
        fileName != value->parameters.end())
        part_.fileName = fileName->second;
    hasDisposition_ = true;
}

// Hands on everything that cannot be the start of the next delimiter.
bool MultipartReader::readBody() {
    const std::string_view rest = pending();
    const std::size_t found = rest.find(delimiter_);
    if (found == std::string::npos) {
        const std::size_t ready = rest.size() - delimiterStartAtEnd(rest);
        if (ready > 0) {
            sink_.partData(rest.substr(0, ready));
            consume(ready);
        }
        return false;
    }
    if (found > 0)
        sink_.partData(rest.substr(0, found));
    consume(found + delimiter_.size());
    sink_.partEnds();
    state_ = State::AfterDelimiter;
    return true;
}

} // namespace orvanta::service
