#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvanta::service {

// An IPv4 or IPv6 address, or a block of them in CIDR form (10.0.0.0/8, fd00::/8).
class AddressRange {
public:
    // Nothing when the text is neither.
    static std::optional<AddressRange> Parse(std::string_view text);
    bool contains(const sockaddr* address) const;

private:
    int family_ = AF_UNSPEC;
    std::array<std::uint8_t, 16> bytes_{};
    unsigned bits_ = 0;
};

} // namespace orvanta::service
