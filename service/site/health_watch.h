#pragma once

#include "file_store.h"
#include "wake.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::service {

// Whether the peers a node needs (the store, the catalog) answer, as /health tells it: checked on
// a thread of its own, at most once a second however many ask, so that a check waiting on a
// stalled peer holds no worker.
class HealthWatch {
public:
    // What a check found: nothing when both answered, else why not.
    using Verdict = std::optional<std::string>;

    explicit HealthWatch(FileStore& store);
    ~HealthWatch();
    HealthWatch(const HealthWatch&) = delete;
    HealthWatch& operator=(const HealthWatch&) = delete;

    // The verdict of a check at most a second old; nothing when there is none yet, and then
    // `wake` is called once the next check is done.
    std::optional<Verdict> verdict(const Wake& wake);

private:
    void run();

    FileStore& store_;
    std::mutex mutex_;
    std::condition_variable wanted_;
    std::optional<Verdict> last_;
    std::chrono::steady_clock::time_point checkedAt_;
    std::vector<Wake> waiting_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace orvanta::service
