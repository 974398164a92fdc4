#pragma once

#include "awaited.h"
#include "session_ledger.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::service {

// The ten letters and digits after "sid=": the window takes exactly 25 characters of the form's
// action, "upload.php?sid=" and these.
inline constexpr std::size_t kSessionIdLength = 10;

// Upload sessions that cost nothing to hand out and that nobody can push out: each page's
// session id is a token carrying its own issue time, a random nonce and a tag signed with the
// service's secret. Nothing is kept for it until a post uses it; then it is marked used in the
// ledger, good for that one post.
class UploadSessions {
public:
    using Clock = std::function<std::int64_t()>; // seconds since the Unix epoch

    explicit UploadSessions(SessionLedger& ledger,
                            std::chrono::seconds lifetime = std::chrono::hours(3),
                            Clock now = SystemSeconds);

    std::string issue();
    // `then` learns true once for a token this service issued within its lifetime; false for
    // anything else, and for a token used already.
    void takeThen(std::string_view token, Completion<bool> then);
    // Forgets the used tokens that are refused for their age by now.
    void forgetExpired();

    static std::int64_t SystemSeconds();

private:
    std::uint64_t tag(std::int64_t issuedAt, std::uint64_t nonce) const;
    // Until when a token of this service within its lifetime is to be kept as used; nothing for
    // any other.
    std::optional<std::int64_t> keptUntil(std::string_view token) const;

    SessionLedger& ledger_;
    const std::string secret_;
    const std::int64_t lifetime_;
    const Clock now_;
};

} // namespace orvanta::service
