#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace orvanta {

// The SHA-256 a `Repr-Digest` field gives (RFC 9530), its 32 bytes: the member `sha-256` of the
// dictionary, a byte sequence `:BASE64:`. Nothing when the field has no such member or it is
// malformed; other algorithms are passed over.
std::optional<QByteArray> ReprDigestSha256(QByteArrayView field);

} // namespace orvanta
