#pragma once

#include "page_buffer.h"
#include "wake.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace orvanta::service {

// The memory one node lends its uploads' buffers, in shares: an upload that finds too little
// left waits, its sender not read, and is woken once its share has been set aside for it, first
// come first served. A share is taken whole before its upload buffers anything, so no holder ever
// waits for more, and the budget cannot lock up.
//
// It also keeps a few buffers of whole parts that uploads have let go, for the next parts: a fresh
// mapping costs a page fault, a cleared page and a charge for every 4 KiB written, about a fifth
// of a node's time per byte. A kept buffer holds its part's worth of the budget, so that kept and
// lent together stay within it; one is given up as soon as a share needs its room.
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

    // Parts of `partSize` bytes.
    UploadBudget(std::uint64_t bytes, std::size_t partSize)
        : free_(bytes), total_(bytes), partSize_(partSize) {}
    UploadBudget(const UploadBudget&) = delete;
    UploadBudget& operator=(const UploadBudget&) = delete;

    // A share of `bytes` (at most the whole budget): granted at once when that much is free and
    // nobody waits before it; else granted later, and `wake` called then, from the thread that
    // gave the bytes back.
    std::unique_ptr<Share> ask(std::uint64_t bytes, Wake wake);
    std::uint64_t total() const { return total_; }

    // Room for a whole part, for an upload whose share covers one: a kept buffer when there is
    // one, else a fresh one.
    PageBuffer partBuffer();
    // A buffer whose bytes are of no more use: kept for a later part while the budget has room
    // for it beside the shares, else given back to the system.
    void recycle(PageBuffer buffer);

private:
    void giveBack(std::uint64_t bytes);
    void leave(Share& share);
    // With the lock held: kept buffers go until `bytes` are free or none is left.
    void makeRoom(std::uint64_t bytes, std::vector<PageBuffer>& dropped);

    mutable std::mutex mutex_;
    std::uint64_t free_;
    const std::uint64_t total_;
    const std::size_t partSize_;
    std::deque<Share*> waiting_;
    std::vector<PageBuffer> kept_;
};

} // namespace orvanta::service
