#include "base64.h"

#include <openssl/evp.h>

namespace orvanta::service {

namespace {

std::string Unpadded(std::string text) {
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

} // namespace

std::string Base64(std::string_view bytes) {
    std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    encoded.resize(std::size_t(length));
    return encoded;
}

std::string HashcodeLine(std::string_view text) {
    return Unpadded(Base64(Unpadded(Base64(text))));
}

} // namespace orvanta::service
