#include "upload_sessions.h"

#include "random_text.h"
#include "sha256.h"

#include <optional>
#include <stdexcept>
#include <string_view>

namespace orvanta::service {

namespace {

// A token is a 59-bit number written as ten base-62 digits (62^10 > 2^59):
//   15 bits  the second it was issued, modulo 2^15 (9.1 hours, more than a lifetime)
//   24 bits  a random nonce, which keeps tokens of the same second apart
//   20 bits  the leading bits of HMAC-SHA256(secret, issue second, nonce)
// The window reads exactly ten characters, so there is no room for more. The tag binds the
// issue time, so no token outlives its lifetime; it needs no more width, since a valid token is
// had for the asking with a page, and a forged one buys nothing a page would not. What keeps a
// flood from costing anyone their upload is that nothing is stored per page at all.
constexpr int kTimeBits = 15;
constexpr int kNonceBits = 24;
constexpr int kTagBits = 20;
constexpr std::uint64_t kTimeSpan = std::uint64_t(1) << kTimeBits;
constexpr std::uint64_t kLargest = std::uint64_t(1) << (kTimeBits + kNonceBits + kTagBits);
// Nodes whose clocks differ by up to this much take each other's tokens.
constexpr std::int64_t kClockSkew = 60;

constexpr std::string_view kDigits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(kDigits.size() == 62);

std::string Written(std::uint64_t value) {
    std::string text(kSessionIdLength, kDigits[0]);
    for (std::size_t i = kSessionIdLength; i-- > 0; value /= kDigits.size())
        text[i] = kDigits[value % kDigits.size()];
    return text;
}

std::optional<std::uint64_t> Read(std::string_view text) {
    if (text.size() != kSessionIdLength)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const std::size_t digit = kDigits.find(c);
        if (digit == std::string_view::npos)
            return std::nullopt;
        value = value * kDigits.size() + digit;
    }
    if (value >= kLargest)
        return std::nullopt;
    return value;
}

std::string BigEndian(std::uint64_t value, int bytes) {
    std::string text(std::size_t(bytes), '\0');
    for (int i = bytes; i-- > 0; value >>= 8)
        text[std::size_t(i)] = char(value & 0xFF);
    return text;
}

std::uint64_t Bits(std::string_view bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[std::size_t(i)]);
    return value >> (64 - count);
}

} // namespace

UploadSessions::UploadSessions(SessionLedger& ledger, std::chrono::seconds lifetime, Clock now)
    : ledger_(ledger), secret_(ledger.secret()), lifetime_(lifetime.count()), now_(std::move(now)) {
    if (lifetime_ + 2 * kClockSkew >= std::int64_t(kTimeSpan))
        throw std::invalid_argument("An upload session lives at most nine hours");
}

std::int64_t UploadSessions::SystemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::uint64_t UploadSessions::tag(std::int64_t issuedAt, std::uint64_t nonce) const {
    const std::string message =
        "upload session" + BigEndian(std::uint64_t(issuedAt), 8) + BigEndian(nonce, 3);
    return Bits(HmacSha256(secret_, message), kTagBits);
}

std::string UploadSessions::issue() {
    const std::int64_t issuedAt = now_();
    const std::uint64_t nonce = Bits(RandomBytes(8), kNonceBits);
    const std::uint64_t slot = std::uint64_t(issuedAt) % kTimeSpan;
    return Written((slot << kNonceBits | nonce) << kTagBits | tag(issuedAt, nonce));
}

std::optional<std::int64_t> UploadSessions::keptUntil(std::string_view token) const {
    const std::optional<std::uint64_t> value = Read(token);
    if (!value)
        return std::nullopt;
    const std::uint64_t slot = *value >> (kNonceBits + kTagBits);
    const std::uint64_t nonce = (*value >> kTagBits) & ((std::uint64_t(1) << kNonceBits) - 1);
    // The latest second with that slot that is not past now (give or take the skew).
    const std::int64_t now = now_();
    const std::int64_t latest = now + kClockSkew;
    const std::int64_t issuedAt = latest - std::int64_t((std::uint64_t(latest) - slot) % kTimeSpan);
    if (now - issuedAt > lifetime_)
        return std::nullopt;
    if ((*value & ((std::uint64_t(1) << kTagBits) - 1)) != tag(issuedAt, nonce))
        return std::nullopt;
    return issuedAt + lifetime_ + kClockSkew;
}

void UploadSessions::takeThen(std::string_view token, Completion<bool> then) {
    const auto until = keptUntil(token);
    if (!until)
        return then(nullptr, false);
    ledger_.markUsedThen(std::string(token), *until, std::move(then));
}

void UploadSessions::forgetExpired() {
    ledger_.forgetExpired(now_());
}

} // namespace orvanta::service
