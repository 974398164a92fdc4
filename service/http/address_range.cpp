#include "address_range.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <string>

namespace orvanta::service {

std::optional<AddressRange> AddressRange::Parse(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::string address(text.substr(0, slash));
    AddressRange range;
    if (::inet_pton(AF_INET, address.c_str(), range.bytes_.data()) == 1) {
        range.family_ = AF_INET;
        range.bits_ = 32;
    } else if (::inet_pton(AF_INET6, address.c_str(), range.bytes_.data()) == 1) {
        range.family_ = AF_INET6;
        range.bits_ = 128;
    } else {
        return std::nullopt;
    }
    if (slash != std::string_view::npos) {
        const std::string_view bits = text.substr(slash + 1);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), value);
        if (bits.empty() || error != std::errc() || end != bits.data() + bits.size() ||
            value > range.bits_)
            return std::nullopt;
        range.bits_ = value;
    }
    return range;
}

bool AddressRange::contains(const sockaddr* address) const {
    std::uint8_t bytes[16];
    if (address->sa_family == AF_INET && family_ == AF_INET) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (family_ == AF_INET6)
            std::memcpy(bytes, &ipv6, 16);
        else if (IN6_IS_ADDR_V4MAPPED(&ipv6)) // an IPv4 client on a dual-stack socket
            std::memcpy(bytes, reinterpret_cast<const std::uint8_t*>(&ipv6) + 12, 4);
        else
            return false;
    } else {
        return false;
    }
    const unsigned whole = bits_ / 8;
    if (std::memcmp(bytes, bytes_.data(), whole) != 0)
        return false;
    const unsigned rest = bits_ % 8;
    if (rest == 0)
        return true;
    const auto mask = std::uint8_t(0xFF << (8 - rest));
    return (bytes[whole] & mask) == (bytes_[whole] & mask);
}

} // namespace orvanta::service
