#pragma once

#include "upload_sessions.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvanta::service {

// Upload sessions, one per upload page served, each good for one upload. Kept in memory, bounded:
// the oldest go first when too many are open.
class SessionBook : public UploadSessions {
public:
    explicit SessionBook(std::chrono::minutes lifetime = std::chrono::hours(3),
                         std::size_t capacity = 65536);

    std::string issue() override;
    bool isOpen(const std::string& id) override;
    bool take(const std::string& id) override;
    void forgetStale() override;

private:
    using Clock = std::chrono::steady_clock;
    void forgetStale(Clock::time_point now);

    const std::chrono::minutes lifetime_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> open_;
    std::deque<std::pair<Clock::time_point, std::string>> issued_;
};

} // namespace orvanta::service
