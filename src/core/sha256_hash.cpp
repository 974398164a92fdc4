// OpenSSL's SHA-256 itself, not through EVP: the first EVP digest of a process fetches it from
// the provider, and that sets up the names and methods of every digest OpenSSL has, 0.75 ms of a
// 1 MiB download's 15. The code that hashes is the same.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "sha256_hash.h"

#include "core_error.h"
#include "core_texts.h"

#include <QFile>
#include <openssl/sha.h>

namespace orvanta {

void Sha256Hash::Free::operator()(SHA256state_st* state) const {
    delete state;
}

Sha256Hash::Sha256Hash() : state_(new SHA256state_st) {
    if (SHA256_Init(state_.get()) != 1)
        throw CoreError(CoreFailureKind::HashUnavailable, CannotStartHashMessage);
}

void Sha256Hash::update(const char* data, size_t size) {
    SHA256_Update(state_.get(), data, size);
}

QByteArray Sha256Hash::digest() {
    QByteArray result(SHA256_DIGEST_LENGTH, '\0');
    SHA256_Final(reinterpret_cast<unsigned char*>(result.data()), state_.get());
    return result;
}

std::optional<QByteArray> FileSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Sha256Hash hash;
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    while (true) {
        const qint64 count = file.read(piece.data(), piece.size());
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return hash.digest();
        hash.update(piece.constData(), size_t(count));
    }
}

} // namespace orvanta
