#pragma once

#include "wake.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace orvanta::service {

// The memory one node lends its uploads' buffers, in shares: an upload that finds too little
// left waits, its sender not read, and is woken once its share has been set aside for it, first
// come first served. A share is taken whole before its upload buffers anything, so no holder ever
// waits for more, and the budget cannot lock up.
class UploadBudget {
public:
    class Share {
    public:
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        bool granted() const;
        // Gives back all but `bytes` of a granted share: its upload needs no more.
        void keepOnly(std::uint64_t bytes);

    private:
        friend class UploadBudget;
        Share(UploadBudget& budget, std::uint64_t bytes, Wake wake)
            : budget_(budget), bytes_(bytes), wake_(std::move(wake)) {}
        UploadBudget& budget_;
        std::uint64_t bytes_;
        Wake wake_;
        bool granted_ = false;
    };

    explicit UploadBudget(std::uint64_t bytes) : free_(bytes), total_(bytes) {}
    UploadBudget(const UploadBudget&) = delete;
    UploadBudget& operator=(const UploadBudget&) = delete;

    // A share of `bytes` (at most the whole budget): granted at once when that much is free and
    // nobody waits before it; else granted later, and `wake` called then, from the thread that
    // gave the bytes back.
    std::unique_ptr<Share> ask(std::uint64_t bytes, Wake wake);
    std::uint64_t total() const { return total_; }

private:
    void giveBack(std::uint64_t bytes);
    void leave(Share& share);

    mutable std::mutex mutex_;
    std::uint64_t free_;
    const std::uint64_t total_;
    std::deque<Share*> waiting_;
};

} // namespace orvanta::service
