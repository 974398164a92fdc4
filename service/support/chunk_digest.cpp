#include "chunk_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace orvanta::service {

void ChunkDigest::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

ChunkDigest::ChunkDigest(std::unique_ptr<evp_md_ctx_st, Free> context)
    : context_(std::move(context)) {}

std::optional<ChunkDigest> ChunkDigest::For(std::string_view algorithm) {
    const EVP_MD* type = algorithm == "sha1"     ? EVP_sha1()
                         : algorithm == "sha256" ? EVP_sha256()
                                                 : nullptr;
    if (!type)
        return std::nullopt;
    std::unique_ptr<evp_md_ctx_st, Free> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1)
        throw std::runtime_error("Cannot start a digest");
    return ChunkDigest(std::move(context));
}

void ChunkDigest::update(std::string_view bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("Cannot digest");
}

std::string ChunkDigest::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1)
        throw std::runtime_error("Cannot digest");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

} // namespace orvanta::service
