#pragma once

#include <stdexcept>
#include <string>

namespace orvanta {

// The one error type the program raises; its message (UTF-8) is what the error box shows.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

} // namespace orvanta
