#include "random_text.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <string_view>

namespace orvanta::service {

namespace {

constexpr std::string_view kAlphanumerics =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The largest multiple of 62 that fits a byte: bytes at or above it are drawn again, so that
// every character is equally likely.
constexpr unsigned kFairLimit = 256 - 256 % kAlphanumerics.size();

} // namespace

std::string RandomAlphanumeric(std::size_t length) {
    std::string text;
    text.reserve(length);
    while (text.size() < length) {
        for (unsigned char byte : RandomBytes(64)) {
            if (byte < kFairLimit && text.size() < length)
                text.push_back(kAlphanumerics[byte % kAlphanumerics.size()]);
        }
    }
    return text;
}

std::string RandomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count)) != 1)
        throw std::runtime_error("The system's random number generator failed");
    return bytes;
}

} // namespace orvanta::service
