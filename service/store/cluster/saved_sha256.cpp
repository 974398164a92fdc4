#include "saved_sha256.h"

#include <cstdint>

namespace orvanta::service {

namespace {

// The eight words of the state, the count of whole blocks, then the bytes of the block begun.
constexpr std::size_t kStateWords = sizeof(sha256_ctx::state) / sizeof(std::uint32_t);
constexpr std::size_t kFixedSize = kStateWords * 4 + 8;

void PutBigEndian(std::string& into, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        into.push_back(char((value >> shift) & 0xFF));
}

std::uint64_t BigEndian(std::string_view from, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | std::uint8_t(from[std::size_t(i)]);
    return value;
}

} // namespace

SavedSha256::SavedSha256() {
    sha256_init(&context_);
}

std::optional<SavedSha256> SavedSha256::Restored(std::string_view saved) {
    if (saved.size() < kFixedSize || saved.size() - kFixedSize >= SHA256_BLOCK_SIZE)
        return std::nullopt;
    SavedSha256 hash;
    for (std::size_t i = 0; i < kStateWords; ++i)
        hash.context_.state[i] = std::uint32_t(BigEndian(saved.substr(i * 4), 4));
    hash.context_.count = BigEndian(saved.substr(kStateWords * 4), 8);
    hash.context_.index = unsigned(saved.size() - kFixedSize);
    saved.remove_prefix(kFixedSize);
    for (std::size_t i = 0; i < saved.size(); ++i)
        hash.context_.block[i] = std::uint8_t(saved[i]);
    return hash;
}

void SavedSha256::update(std::string_view bytes) {
    sha256_update(&context_, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

std::string SavedSha256::saved() const {
    std::string text;
    for (std::size_t i = 0; i < kStateWords; ++i)
        PutBigEndian(text, context_.state[i], 4);
    PutBigEndian(text, context_.count, 8);
    text.append(reinterpret_cast<const char*>(context_.block), context_.index);
    return text;
}

std::string SavedSha256::hexDigest() const {
    sha256_ctx copy = context_;
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&copy, sizeof digest, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

} // namespace orvanta::service
