#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvanta::service {

inline constexpr std::size_t SessionIdLength = 10;

// Upload sessions, one per upload page served, each good for one upload. Kept in memory, bounded:
// the oldest go first when too many are open.
class SessionBook {
public:
    explicit SessionBook(std::chrono::minutes lifetime = std::chrono::hours(3),
                         std::size_t capacity = 65536);

    std::string issue();
    bool isOpen(const std::string& id);
    // Closes the session; false when it was not open.
    bool take(const std::string& id);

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
