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

// Takes the parts of a body in order; each call may raise Refused.
class PartSink {
public:
    virtual ~PartSink() = default;
    virtual void partBegins(const PartHeaders& headers) = 0;
    virtual void partData(std::string_view bytes) = 0;
    virtual void partEnds() = 0;
};

// Reads a multipart/form-data body piece by piece as it arrives, holding back no more than one
// part's header block or a boundary's length of data. Raises Refused on malformed input.
class MultipartReader {
public:
    MultipartReader(std::string_view boundary, PartSink& sink);

    void feed(std::string_view bytes);

    // The body has ended: raises Refused unless the close delimiter was read. What follows the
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

    PartSink& sink_;
    const std::string delimiter_;
    std::string buffer_;
    State state_ = State::Preamble;
    std::size_t headerBytes_ = 0;
    bool hasDisposition_ = false;
    PartHeaders part_;
};

} // namespace orvanta::service
