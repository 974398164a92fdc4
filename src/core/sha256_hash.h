#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <memory>
#include <optional>

struct SHA256state_st;

namespace orvanta {

// SHA-256 over bytes that arrive in pieces: the client's SHA-256 of files and bodies. OpenSSL's,
// which uses the processor's SHA instructions: a download is hashed as fast as it arrives. Raises
// the core's HashUnavailable only when OpenSSL cannot start a hash; a file that cannot be read is
// no digest (nullopt).
class Sha256Hash {
public:
    Sha256Hash();
    void update(const char* data, size_t size);
    // The 32 bytes of the digest; the hash cannot be updated afterwards.
    QByteArray digest();

private:
    struct Free {
        void operator()(SHA256state_st* state) const;
    };
    std::unique_ptr<SHA256state_st, Free> state_;
};

// The digest of a file's bytes, read in pieces; nullopt when it cannot be opened or read.
std::optional<QByteArray> FileSha256(const QString& path);

} // namespace orvanta
