#pragma once

#include <stdexcept>
#include <string>

namespace orvanta {

// The one exception the client raises: its message (UTF-8) is what the error box and the command
// line show, so a shell that only reports catches this.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// An error as each layer raises it: one of the layer's failure kinds, which a shell that acts on
// what went wrong (a retry, an exit status) reads instead of the text, and the text from the
// layer's texts header.
template <typename Kind> class KindError : public Error {
public:
    KindError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace orvanta
