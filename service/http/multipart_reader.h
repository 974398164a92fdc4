#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::service {

// What an upload needs from the headers of one part.
struct PartHeaders {
    std::string name;                    // the form field
    std::optional<std::string> fileName; // as sent, present for file fields
};

// Takes the parts of a body in order; each call may raise, which refuses the body.
class PartSink {
public:
    virtual ~PartSink() = default;
    virtual void partBegins(const PartHeaders& headers) = 0;
    virtual void partData(std::string_view bytes) = 0;
    virtual void partEnds() = 0;
};

// Reads a multipart/form-data body piece by piece as it arrives, holding back no more than one
// part's header block or a boundary's length of data. A part's data goes to the sink straight
// from the piece it came in, not through a copy. Raises HttpError MalformedBody on malformed input.
class MultipartReader {
public:
    MultipartReader(std::string_view boundary, PartSink& sink);

    void feed(std::string_view bytes);

    // The body has ended: raises HttpError unless the close delimiter was read. What follows the
    // close delimiter (the epilogue, such as the zero byte some senders append) is ignored.
    void finish() const;

private:
    enum class State { Preamble, AfterDelimiter, Headers, BodyStart, Body, Epilogue };

    bool step();
    bool skipPreamble();
    bool readDelimiterEnd();
    bool readHeaderLine();
    bool readBodyStart();
    bool readBody();
    void takeHeader(std::string_view line);
    std::string_view pending() const { return input_.substr(at_); }
    void consume(std::size_t count) { at_ += count; }
    std::size_t delimiterStartAtEnd(std::string_view bytes) const;

    PartSink& sink_;
    const std::string delimiter_;
    std::string held_;       // what an earlier piece left unread
    std::string_view input_; // the bytes being read: the new piece, or held_ with it
    std::size_t at_ = 0;     // read so far of input_
    State state_ = State::Preamble;
    std::size_t headerBytes_ = 0;
    bool hasDisposition_ = false;
    PartHeaders part_;
};

} // namespace orvanta::service
