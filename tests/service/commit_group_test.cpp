// Threads that ask for commits over and over: each returns only once a commit that took what it
// asked for has ended, and none is left waiting when the leader hands over to the next. A thread
// with work of its own does it while another's commit runs, and hears of its failure after its
// own commit.
#include "commit_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace orvanta::service;

TEST(CommitGroup, EachReturnsAfterACommitThatTookIt) {
    constexpr int kThreads = 16;
    constexpr int kAsksEach = 300;
    // For every ask: 1 once asked, 2 while a commit has it, 3 once that commit ended.
    std::vector<std::atomic<int>> state(kThreads * kAsksEach);
    std::atomic<int> misordered = 0;
    CommitGroup<int> group([&](const std::vector<CommitGroup<int>::Entry*>& batch) {
        for (const auto* entry : batch)
            if (state[entry->item].exchange(2) != 1)
                ++misordered;
        std::this_thread::yield();
        for (const auto* entry : batch)
            state[entry->item] = 3;
    });

    std::vector<std::thread> threads;
    std::atomic<int> early = 0;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int ask = 0; ask < kAsksEach; ++ask) {
                const int item = thread * kAsksEach + ask;
                state[item] = 1;
                group.add(item);
                if (state[item] != 3)
                    ++early;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(misordered, 0) << "a commit took an ask twice, or one not yet made";
    EXPECT_EQ(early, 0) << "an ask returned before its commit ended";
}

TEST(CommitGroup, DoesItsOwnWorkWhileAnotherCommitRunsAndRaisesItAfterItsOwn) {
    std::promise<void> firstStarted;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::vector<int>> commits;
    CommitGroup<int> group([&](const std::vector<CommitGroup<int>::Entry*>& batch) {
        commits.emplace_back();
        for (const auto* entry : batch)
            commits.back().push_back(entry->item);
        if (commits.size() == 1) {
            firstStarted.set_value();
            released.wait();
        }
    });

    std::thread first([&] { group.add(1); });
    firstStarted.get_future().wait();
    std::promise<void> ownWorkDone;
    std::exception_ptr raised;
    std::thread second([&] {
        try {
            group.add(2, [&] {
                ownWorkDone.set_value();
                throw std::runtime_error("own work failed");
            });
        } catch (...) {
            raised = std::current_exception();
        }
    });
    // Done while the first commit, which cannot take it, is still held.
    ownWorkDone.get_future().wait();
    release.set_value();
    first.join();
    second.join();

    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0], std::vector<int>{1});
    EXPECT_EQ(commits[1], std::vector<int>{2}) << "the second ask was committed all the same";
    ASSERT_TRUE(raised);
    EXPECT_THROW(std::rethrow_exception(raised), std::runtime_error);
}
