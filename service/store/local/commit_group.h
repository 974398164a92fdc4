#pragma once

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace orvanta::service {

// Work that many threads ask for at once and that costs about the same for one as for many (a
// sync): the first thread to find no commit running commits what every waiting thread asked for,
// in one call, while the threads that come meanwhile wait for the next. Each returns once a commit
// begun after it asked has ended, so it sees all it did before it asked made durable.
//
// Each waiting thread is woken alone, when its commit has ended or when it is to lead the next:
// dozens of threads woken together for every commit would only queue again on the lock.
//
// A thread may have work of its own that need not come before the commit, nor the commit before
// it (a sync of another file): it does that while it waits, and after the commit when it leads.
template <class Item> class CommitGroup {
public:
    struct Entry {
        explicit Entry(Item asked) : item(std::move(asked)) {}
        Item item;
        std::exception_ptr failure; // set by the commit for this entry alone
        bool done = false;
        bool leads = false;
        bool busy = false; // with its own work: not the one to lead the next commit
        std::condition_variable woken;
    };
    // Raises to fail every entry of the call, or sets the failure of some.
    using Commit = std::function<void(const std::vector<Entry*>&)>;

    explicit CommitGroup(Commit commit) : commit_(std::move(commit)) {}

    // Raises what the commit that took `item` raised for it, else what `meanwhile` raised.
    void add(Item item, const std::function<void()>& meanwhile = nullptr) {
        Entry mine(std::move(item));
        std::exception_ptr own;
        bool ownDone = !meanwhile;
        std::unique_lock lock(mutex_);
        waiting_.push_back(&mine);
        if (committing_) {
            if (!ownDone) {
                mine.busy = true;
                lock.unlock();
                own = Run(meanwhile);
                lock.lock();
                mine.busy = false;
                ownDone = true;
            }
            mine.woken.wait(lock, [&] { return mine.done || mine.leads; });
        }
        if (!mine.done) {
            committing_ = true;
            std::vector<Entry*> batch;
            batch.swap(waiting_);
            lock.unlock();
            run(batch);
            lock.lock();
            // Under the lock: an entry lives on its thread's stack until that thread has it.
            for (Entry* entry : batch) {
                entry->done = true;
                entry->woken.notify_one();
            }
            committing_ = !waiting_.empty();
            if (committing_) {
                // One busy with its own work takes the lead only when all are.
                auto next = std::find_if(waiting_.begin(), waiting_.end(),
                                         [](const Entry* entry) { return !entry->busy; });
                Entry* leader = next != waiting_.end() ? *next : waiting_.front();
                leader->leads = true;
                leader->woken.notify_one();
            }
        }
        lock.unlock();
        if (!ownDone)
            own = Run(meanwhile);
        if (mine.failure)
            std::rethrow_exception(mine.failure);
        if (own)
            std::rethrow_exception(own);
    }

private:
    static std::exception_ptr Run(const std::function<void()>& work) noexcept {
        try {
            work();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    void run(const std::vector<Entry*>& batch) noexcept {
        try {
            commit_(batch);
        } catch (...) {
            for (Entry* entry : batch)
                entry->failure = std::current_exception();
        }
    }

    const Commit commit_;
    std::mutex mutex_;
    std::vector<Entry*> waiting_;
    bool committing_ = false; // or handed to the next leader, who has yet to take it
};

} // namespace orvanta::service
