#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvanta::service {

// A request the service turns down: the HTTP status and the sentence its page shows.
class Refused : public std::runtime_error {
public:
    Refused(int status, std::string_view message)
        : std::runtime_error(std::string(message)), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

} // namespace orvanta::service
