#include "sha256_hex.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace orvanta::load {

namespace {

struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class Hasher {
public:
    Hasher() : context_(EVP_MD_CTX_new()) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }

    void update(const char* bytes, std::size_t length) {
        if (EVP_DigestUpdate(context_.get(), bytes, length) != 1)
            throw std::runtime_error("SHA-256 failed");
    }

    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1)
            throw std::runtime_error("SHA-256 failed");
        static constexpr char Hex[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text.push_back(Hex[digest[i] >> 4]);
            text.push_back(Hex[digest[i] & 0x0F]);
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, FreeContext> context_;
};

} // namespace

std::string Sha256Hex(std::string_view bytes) {
    Hasher hasher;
    hasher.update(bytes.data(), bytes.size());
    return hasher.hex();
}

std::optional<std::string> FileSha256Hex(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    Hasher hasher;
    std::array<char, 256 * 1024> buffer;
    while (file.read(buffer.data(), buffer.size()) || file.gcount() > 0)
        hasher.update(buffer.data(), std::size_t(file.gcount()));
    if (file.bad())
        return std::nullopt;
    return hasher.hex();
}

} // namespace orvanta::load
