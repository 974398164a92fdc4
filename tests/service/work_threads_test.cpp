// Work handed to threads of their own: run in the order handed, refused past the queue's bound
// while the threads are busy, and all of what was taken run before the threads end.
#include "work_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace orvanta::service;

TEST(WorkThreads, RunsInTheOrderHandedAndAllBeforeItEnds) {
    std::vector<int> ran;
    std::mutex ranMutex;
    std::vector<std::thread::id> threads;
    {
        WorkThreads work(1, 1000);
        for (int n = 0; n < 500; ++n)
            ASSERT_TRUE(work.offer([&, n] {
                std::lock_guard lock(ranMutex);
                ran.push_back(n);
                threads.push_back(std::this_thread::get_id());
            }));
    }
    ASSERT_EQ(ran.size(), 500u);
    for (int n = 0; n < 500; ++n) {
        EXPECT_EQ(ran[n], n);
        EXPECT_NE(threads[n], std::this_thread::get_id());
    }
}

TEST(WorkThreads, RefusesPastItsBoundWhileBusy) {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran = 0;
    {
        WorkThreads work(1, 2);
        ASSERT_TRUE(work.offer([&] {
            started.set_value();
            released.wait();
            ++ran;
        }));
        started.get_future().wait(); // the thread is busy: what follows waits in the queue
        EXPECT_TRUE(work.offer([&] { ++ran; }));
        EXPECT_TRUE(work.offer([&] { ++ran; }));
        EXPECT_FALSE(work.offer([&] { ran += 100; }));
        release.set_value();
    }
    EXPECT_EQ(ran, 3);
}
