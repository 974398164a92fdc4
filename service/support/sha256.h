#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace orvanta::service {

// SHA-256 over bytes that arrive in pieces.
class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // Lower-case hex; the hash cannot be updated afterwards.
    std::string hexDigest();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

std::string Sha256Hex(std::string_view bytes);

// The 32 bytes of HMAC-SHA256 over `message` under `key`.
std::string HmacSha256(std::string_view key, std::string_view message);

} // namespace orvanta::service
