#pragma once

#include <QByteArray>
#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

namespace orvanta {

// SHA-256 over bytes that arrive in pieces. OpenSSL's, which uses the processor's SHA
// instructions: a download is hashed as fast as it arrives.
class Sha256Hash {
public:
    Sha256Hash();
    void update(const char* data, size_t size);
    // The 32 bytes of the digest; the hash cannot be updated afterwards.
    QByteArray digest();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

} // namespace orvanta
