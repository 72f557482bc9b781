#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>

#include "CReplayWindow.h"

namespace {

// What the window promises: fresh when newer than the newest, or less than kWindow behind it
// and never accepted.
struct SModel {
    std::set<uint64_t> seen;
    uint64_t nNewest = 0;
    bool IsFresh(uint64_t n) const {
        if (n == 0) {
            return false;
        }
        return n > nNewest || (nNewest - n < CReplayWindow::kWindow && seen.count(n) == 0);
    }
};

TEST(ReplayWindow, MatchesTheModelOnRandomTraffic) {
    const unsigned nSeed = std::random_device{}();
    std::printf("ReplayWindow seed %u\n", nSeed);
    std::mt19937_64 rng(nSeed);
    CReplayWindow window;
    SModel model;
    uint64_t nSent = 0;
    for (int i = 0; i < 200000; ++i) {
        // Mostly in order with reordering and repeats, sometimes a jump ahead of a whole ring.
        const uint64_t nPick = rng() % 100;
        uint64_t n;
        if (nPick < 60) {
            n = ++nSent;
        } else if (nPick < 98) {
            n = nSent > 0 ? nSent - rng() % std::min<uint64_t>(nSent, 1500) : 0;
        } else {
            nSent += 1 + rng() % 3000;
            n = nSent;
        }
        const bool bFresh = window.IsFresh(n);
        ASSERT_EQ(bFresh, model.IsFresh(n))
            << "counter " << n << " step " << i << " seed " << nSeed;
        if (bFresh) {
            window.Accept(n);
            model.seen.insert(n);
            model.nNewest = std::max(model.nNewest, n);
        }
    }
}

TEST(ReplayWindow, EdgesOfTheWindow) {
    CReplayWindow window;
    EXPECT_FALSE(window.IsFresh(0));
    EXPECT_TRUE(window.IsFresh(1));
    const uint64_t nTop = 100000;
    window.Accept(nTop);
    EXPECT_FALSE(window.IsFresh(nTop));
    EXPECT_TRUE(window.IsFresh(nTop - (CReplayWindow::kWindow - 1)));
    EXPECT_FALSE(window.IsFresh(nTop - CReplayWindow::kWindow));
    EXPECT_TRUE(window.IsFresh(UINT64_MAX));
    window.Accept(UINT64_MAX);  // a jump far beyond the ring forgets everything behind
    EXPECT_FALSE(window.IsFresh(UINT64_MAX));
    EXPECT_FALSE(window.IsFresh(nTop));
    EXPECT_TRUE(window.IsFresh(UINT64_MAX - 1));
}

}  // namespace
