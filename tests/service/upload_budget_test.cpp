// The budget a node lends its uploads' buffers, with the buffers of whole parts it keeps for the
// next parts: a kept buffer comes back with its pages, and kept and lent never pass the budget.
#include "upload_budget.h"

#include <gtest/gtest.h>

using namespace orvanta::service;

namespace {

constexpr std::size_t kPart = std::size_t(1) << 20;

// A part's buffer, written full.
PageBuffer Written(UploadBudget& budget) {
    PageBuffer buffer = budget.partBuffer();
    const std::string bytes(kPart, 'x');
    EXPECT_EQ(buffer.append(bytes), kPart);
    return buffer;
}

} // namespace

TEST(UploadBudget, AKeptBufferComesBackEmptyWithItsPages) {
    UploadBudget budget(4 * kPart, kPart);
    PageBuffer buffer = Written(budget);
    const char* pages = buffer.view().data();
    budget.recycle(std::move(buffer));
    PageBuffer again = budget.partBuffer();
    EXPECT_EQ(again.view().data(), pages);
    EXPECT_EQ(again.size(), 0u);
    EXPECT_EQ(again.capacity(), kPart);
    EXPECT_EQ(again.append("fresh"), 5u);
    EXPECT_EQ(again.view(), "fresh");
}

TEST(UploadBudget, KeptBuffersGiveWayToShares) {
    UploadBudget budget(2 * kPart, kPart);
    PageBuffer first = Written(budget);
    PageBuffer second = Written(budget);
    budget.recycle(std::move(first));
    budget.recycle(std::move(second));
    // Both kept fill the budget; a share of all of it is still granted at once.
    bool woken = false;
    auto whole = budget.ask(2 * kPart, [&] { woken = true; });
    EXPECT_TRUE(whole->granted());
    auto next = budget.ask(kPart, [&] { woken = true; });
    EXPECT_FALSE(next->granted());
    whole.reset();
    EXPECT_TRUE(woken);
    EXPECT_TRUE(next->granted());
}

TEST(UploadBudget, NothingIsKeptWhileSharesHoldTheBudget) {
    UploadBudget budget(kPart, kPart);
    auto held = budget.ask(kPart, [] {});
    ASSERT_TRUE(held->granted());
    budget.recycle(Written(budget));
    auto other = budget.ask(kPart, [] {});
    EXPECT_FALSE(other->granted()) << "a buffer kept beyond the budget made room from nothing";
    held.reset();
    EXPECT_TRUE(other->granted());
}
