#include "sha256_hash.h"

#include "error.h"

#include <openssl/evp.h>

namespace orvanta {

void Sha256Hash::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256Hash::Sha256Hash() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw Error("cannot start a SHA-256 hash");
}

void Sha256Hash::update(const char* data, size_t size) {
    EVP_DigestUpdate(context_.get(), data, size);
}

QByteArray Sha256Hash::digest() {
    QByteArray result(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(result.data()), &size);
    result.resize(size);
    return result;
}

} // namespace orvanta
