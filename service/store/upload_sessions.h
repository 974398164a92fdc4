#pragma once

#include <string>

namespace orvanta::service {

inline constexpr std::size_t SessionIdLength = 10;

// Upload sessions, one per upload page served, each good for one upload: in this process's
// memory, or in PostgreSQL for many nodes.
class UploadSessions {
public:
    virtual ~UploadSessions() = default;
    virtual std::string issue() = 0;
    virtual bool isOpen(const std::string& id) = 0;
    // Closes the session; false when it was not open. Exactly one of racing takes succeeds.
    virtual bool take(const std::string& id) = 0;
    // Forgets the sessions whose time ran out.
    virtual void forgetStale() = 0;
};

} // namespace orvanta::service
