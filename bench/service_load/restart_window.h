#pragma once

#include <atomic>

namespace orvanta::load {

// When the service was killed and when its second run was ready, so that each failed request
// can be told apart: one that met the restart failed for an expected reason, any other did not.
class RestartWindow {
public:
    void serviceKilled() { down_ = true; }
    void serviceBack() {
        ++run_;
        down_ = false;
    }

    // Taken when a request starts; asked when it has failed.
    class Mark {
    public:
        explicit Mark(const RestartWindow& window)
            : window_(window), run_(window.run_), down_(window.down_) {}
        // True when the service was down at the start or the end, or was restarted in between.
        bool metRestart() const { return down_ || window_.down_ || window_.run_ != run_; }

    private:
        const RestartWindow& window_;
        int run_;
        bool down_;
    };

private:
    std::atomic<int> run_{1};
    std::atomic<bool> down_{false};
};

} // namespace orvanta::load
