// The hash a node saves between the pieces of an upload and another takes up: saved and restored
// at every kind of place (inside a block, on a block's end), it gives the digest of the whole.
#include "saved_sha256.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <random>

using namespace orvanta::service;

TEST(SavedSha256, TakenUpAnywhereItGivesTheDigestOfTheWhole) {
    std::string bytes(300000, '\0');
    std::mt19937 random(7);
    for (char& byte : bytes)
        byte = char(random());
    const std::string expected = Sha256Hex(bytes);
    for (const std::size_t step : {1u, 63u, 64u, 65u, 4096u, 100000u}) {
        SavedSha256 hash;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            hash.update(std::string_view(bytes).substr(at, step));
            const auto restored = SavedSha256::Restored(hash.saved());
            ASSERT_TRUE(restored) << "step " << step << " at " << at;
            hash = *restored;
        }
        EXPECT_EQ(hash.hexDigest(), expected) << "step " << step;
    }
    EXPECT_EQ(SavedSha256().hexDigest(), Sha256Hex(""));
}

TEST(SavedSha256, WhatItDidNotSaveIsRefused) {
    const std::string saved = SavedSha256().saved();
    EXPECT_FALSE(SavedSha256::Restored(""));
    EXPECT_FALSE(SavedSha256::Restored(saved.substr(1)));
    EXPECT_FALSE(SavedSha256::Restored(saved + std::string(64, 'x'))) << "a whole block left over";
    EXPECT_TRUE(SavedSha256::Restored(saved + std::string(63, 'x')));
}
