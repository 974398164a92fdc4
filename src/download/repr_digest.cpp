#include "repr_digest.h"

#include "ascii_text.h"

#include <QList>

namespace orvanta {

// Written by hand: Debian has no library for HTTP structured fields (RFC 8941) that a C++ client
// can link, and this one member of one dictionary needs a few lines.
std::optional<QByteArray> ReprDigestSha256(QByteArrayView field) {
    constexpr size_t kSha256Size = 32;
    // Members are split at commas; a byte sequence holds none (base64 has no comma).
    for (const QByteArray& rawMember : field.toByteArray().split(',')) {
        QByteArray member = rawMember.trimmed();
        // Parameters after ";" do not change the value.
        if (const qsizetype semicolon = member.indexOf(';'); semicolon >= 0)
            member.truncate(semicolon);
        const qsizetype equals = member.indexOf('=');
        if (equals < 0 || member.left(equals) != "sha-256")
            continue;
        const QByteArray value = member.mid(equals + 1);
        if (value.size() < 2 || !value.startsWith(':') || !value.endsWith(':'))
            return std::nullopt;
        const std::optional<std::string> decoded =
            FromBase64(std::string_view(value.constData() + 1, size_t(value.size() - 2)));
        if (!decoded || decoded->size() != kSha256Size)
            return std::nullopt;
        return QByteArray::fromStdString(*decoded);
    }
    return std::nullopt;
}

} // namespace orvanta
