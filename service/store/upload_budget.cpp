#include "upload_budget.h"

#include <algorithm>

namespace orvanta::service {

namespace {

// Enough for the first parts of a burst of uploads on a busy node; what an idle node keeps of
// them is the system's to take back when memory is short.
constexpr std::size_t kMostKept = 32;

} // namespace

void UploadBudget::makeRoom(std::uint64_t bytes, std::vector<PageBuffer>& dropped) {
    while (free_ < bytes && !kept_.empty()) {
        dropped.push_back(std::move(kept_.back()));
        kept_.pop_back();
        free_ += partSize_;
    }
}

std::unique_ptr<UploadBudget::Share> UploadBudget::ask(std::uint64_t bytes, Wake wake) {
    std::unique_ptr<Share> share(new Share(*this, std::min(bytes, total_), std::move(wake)));
    std::vector<PageBuffer> dropped; // unmapped once the lock is let go
    std::lock_guard lock(mutex_);
    if (waiting_.empty())
        makeRoom(share->bytes_, dropped);
    if (waiting_.empty() && share->bytes_ <= free_) {
        free_ -= share->bytes_;
        share->granted_ = true;
    } else {
        waiting_.push_back(share.get());
    }
    return share;
}

// The shares now covered, in order, are woken outside the lock.
void UploadBudget::giveBack(std::uint64_t bytes) {
    std::vector<Wake> woken;
    std::vector<PageBuffer> dropped;
    {
        std::lock_guard lock(mutex_);
        free_ += bytes;
        while (!waiting_.empty()) {
            Share& next = *waiting_.front();
            makeRoom(next.bytes_, dropped);
            if (next.bytes_ > free_)
                break;
            waiting_.pop_front();
            free_ -= next.bytes_;
            next.granted_ = true;
            woken.push_back(std::move(next.wake_));
        }
    }
    for (const Wake& wake : woken)
        wake();
}

PageBuffer UploadBudget::partBuffer() {
    {
        std::unique_lock lock(mutex_);
        if (!kept_.empty()) {
            PageBuffer buffer = std::move(kept_.back());
            kept_.pop_back();
            lock.unlock();
            giveBack(partSize_);
            return buffer;
        }
    }
    return PageBuffer(partSize_);
}

// Cleared before it is kept: once kept, another upload may be writing it.
void UploadBudget::recycle(PageBuffer buffer) {
    if (buffer.capacity() != partSize_)
        return;
    buffer.clear();
    std::lock_guard lock(mutex_);
    if (!waiting_.empty() || free_ < partSize_ || kept_.size() >= kMostKept)
        return;
    free_ -= partSize_;
    kept_.push_back(std::move(buffer));
}
void UploadBudget::leave(Share& share) {
    std::unique_lock lock(mutex_);
    if (!share.granted_) {
        const bool first = !waiting_.empty() && waiting_.front() == &share;
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), &share), waiting_.end());
        lock.unlock();
        // Those behind it may fit now.
        if (first)
            giveBack(0);
        return;
    }
    lock.unlock();
    giveBack(share.bytes_);
}

UploadBudget::Share::~Share() {
    budget_.leave(*this);
}

bool UploadBudget::Share::granted() const {
    std::lock_guard lock(budget_.mutex_);
    return granted_;
}

void UploadBudget::Share::keepOnly(std::uint64_t bytes) {
    std::uint64_t freed = 0;
    {
        std::lock_guard lock(budget_.mutex_);
        if (!granted_ || bytes >= bytes_)
            return;
        freed = bytes_ - bytes;
        bytes_ = bytes;
    }
    budget_.giveBack(freed);
}

} // namespace orvanta::service
