#pragma once

#include <nettle/sha2.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::service {

// SHA-256 over bytes that arrive in pieces, on any node: its state is saved between the pieces
// and taken up again by another process. Nettle's, as OpenSSL keeps its state to itself.
class SavedSha256 {
public:
    SavedSha256();
    // Nothing when `saved` is not what saved() gave.
    static std::optional<SavedSha256> Restored(std::string_view saved);

    void update(std::string_view bytes);
    std::string saved() const;
    // Lower-case hex of the bytes so far; the hash goes on unchanged.
    std::string hexDigest() const;

private:
    sha256_ctx context_;
};

} // namespace orvanta::service
