#include "random_text.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <string_view>

namespace orvanta::service {

namespace {

constexpr std::string_view Alphanumerics =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The largest multiple of 62 that fits a byte: bytes at or above it are drawn again, so that
// every character is equally likely.
constexpr unsigned FairLimit = 256 - 256 % Alphanumerics.size();

} // namespace

std::string RandomAlphanumeric(std::size_t length) {
    std::string text;
    text.reserve(length);
    std::array<unsigned char, 64> pool{};
    while (text.size() < length) {
        if (RAND_bytes(pool.data(), int(pool.size())) != 1)
            throw std::runtime_error("The system's random number generator failed");
        for (unsigned char byte : pool) {
            if (byte < FairLimit && text.size() < length)
                text.push_back(Alphanumerics[byte % Alphanumerics.size()]);
        }
    }
    return text;
}

} // namespace orvanta::service
