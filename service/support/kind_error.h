#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvanta::service {

// An error as each layer of the service raises it: one of the layer's failure kinds, which the
// layer above acts on (an answer's status, a retry), and the text from the layer's texts header.
template <typename Kind> class KindError : public std::runtime_error {
public:
    KindError(Kind kind, std::string_view text)
        : std::runtime_error(std::string(text)), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace orvanta::service
