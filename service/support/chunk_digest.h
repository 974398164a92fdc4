#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace orvanta::service {

// The digest of one request body, by an algorithm a client names in Upload-Checksum.
class ChunkDigest {
public:
    // Nothing for an algorithm this service does not offer.
    static std::optional<ChunkDigest> For(std::string_view algorithm);

    void update(std::string_view bytes);
    // The raw digest; the digest cannot be updated afterwards.
    std::string finish();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    explicit ChunkDigest(std::unique_ptr<evp_md_ctx_st, Free> context);
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

} // namespace orvanta::service
