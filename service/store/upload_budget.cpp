#include "upload_budget.h"

#include <algorithm>
#include <vector>

namespace orvanta::service {

std::unique_ptr<UploadBudget::Share> UploadBudget::ask(std::uint64_t bytes, Wake wake) {
    std::unique_ptr<Share> share(new Share(*this, std::min(bytes, total_), std::move(wake)));
    std::lock_guard lock(mutex_);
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
    {
        std::lock_guard lock(mutex_);
        free_ += bytes;
        while (!waiting_.empty() && waiting_.front()->bytes_ <= free_) {
            Share& next = *waiting_.front();
            waiting_.pop_front();
            free_ -= next.bytes_;
            next.granted_ = true;
            woken.push_back(std::move(next.wake_));
        }
    }
    for (const Wake& wake : woken)
        wake();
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
