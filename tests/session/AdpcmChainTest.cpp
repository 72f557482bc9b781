// The chain ordering alone, over made-up states: block k runs from state k to state k + 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CAdpcmChain.h"

namespace {

SChainLink Link(int k) {
    SChainLink link;
    link.head.nPredictor = static_cast<int16_t>(100 * k);
    link.end.nPredictor = static_cast<int16_t>(100 * (k + 1));
    link.nHandle = k;
    return link;
}

// Offers the blocks in the given order ("s" skips the missing block) and lists what was placed
// as "handle@position", late ones as "handle!".
std::string Order(const std::vector<int>& aArrivals) {
    CAdpcmChain chain;
    std::string out;
    CAdpcmChain::Events aEvents;
    for (int k : aArrivals) {
        const int n = k < 0 ? chain.SkipMissing(aEvents) : chain.Add(Link(k), aEvents);
        for (int i = 0; i < n; ++i) {
            const SChainEvent& e = aEvents[static_cast<size_t>(i)];
            out.append(std::to_string(e.nHandle));
            out.append(e.bLate ? "!" : "@");
            if (!e.bLate) {
                out.append(std::to_string(e.nPosition));
            }
            out.push_back(' ');
        }
    }
    return out;
}

TEST(AdpcmChainTest, OrdersByCoderState) {
    constexpr int SKIP = -1;
    const struct {
        std::vector<int> aArrivals;
        const char* pszPlaced;
    } aCases[] = {
        {{0, 1, 2}, "0@0 1@1 2@2 "},
        {{0, 2, 1, 3}, "0@0 1@1 2@2 3@3 "},        // swapped pair
        {{0, 3, 2, 1}, "0@0 1@1 2@2 3@3 "},        // reversed run
        {{0, 2, 3, SKIP, 4}, "0@0 2@2 3@3 4@4 "},  // 1 lost
        {{0, 2, SKIP, 1}, "0@0 2@2 1! "},          // 1 after its place was given up
        {{0, SKIP, 1}, "0@0 1@1 "},                // nothing waited: nothing skipped
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(Order(c.aArrivals), c.pszPlaced);
    }
}

TEST(AdpcmChainTest, FullWaitingRoomGivesUpTheMissingBlock) {
    CAdpcmChain chain;
    CAdpcmChain::Events aEvents;
    chain.Add(Link(0), aEvents);
    for (int k = 2; k < 2 + CAdpcmChain::MAX_WAITING; ++k) {
        EXPECT_EQ(chain.Add(Link(k), aEvents), 0);
    }
    const int n = chain.Add(Link(2 + CAdpcmChain::MAX_WAITING), aEvents);
    EXPECT_EQ(n, CAdpcmChain::MAX_WAITING + 1);
    EXPECT_EQ(aEvents[0].nPosition, 2);
    EXPECT_EQ(chain.Waiting(), 0);
}

}  // namespace

namespace {

// The states cannot tell how many blocks went missing before a waiting run, nor whether blocks
// of a repeated state were lost: the caller's positions from arrival time move the chain on.
TEST(AdpcmChainTest, PositionsFromTheCallerMoveTheChainOnNeverBack) {
    CAdpcmChain chain;
    CAdpcmChain::Events aEvents;
    ASSERT_EQ(chain.Add(Link(0), aEvents), 1);
    ASSERT_EQ(chain.Add(Link(1), aEvents), 1);
    // 2 and 3 lost; 4 and 5 wait.
    ASSERT_EQ(chain.Add(Link(4), aEvents), 0);
    ASSERT_EQ(chain.Add(Link(5), aEvents), 0);
    EXPECT_EQ(chain.NextRunHandle(), 4);
    ASSERT_EQ(chain.SkipMissing(aEvents, 4), 2);
    EXPECT_EQ(aEvents[0].nPosition, 4);  // not 3: two blocks were missing
    EXPECT_EQ(aEvents[1].nPosition, 5);
    chain.NotBefore(2);  // an estimate behind the chain changes nothing
    ASSERT_EQ(chain.Add(Link(6), aEvents), 1);
    EXPECT_EQ(aEvents[0].nPosition, 6);
    chain.NotBefore(9);  // two blocks of repeated silence were lost
    ASSERT_EQ(chain.Add(Link(7), aEvents), 1);
    EXPECT_EQ(aEvents[0].nPosition, 9);
    EXPECT_EQ(chain.NextRunHandle(), -1);
}

}  // namespace

namespace {

SChainLink Silent(int nHandle) {
    SChainLink link;  // digital silence: the coder state stays at rest
    link.nHandle = nHandle;
    return link;
}

// Silence, a short phrase, then the block that led back into silence is lost. The silence after
// it repeats a state placed long before: it is no late block but the next run, played once the
// lost block is given up. A silent block whose state was placed just before is late.
TEST(AdpcmChainTest, SilenceAfterALostBlockIsNotTakenForLate) {
    CAdpcmChain chain;
    CAdpcmChain::Events aEvents;
    ASSERT_EQ(chain.Add(Silent(100), aEvents), 1);
    for (int k = 0; k < 12; ++k) {  // block 0 starts from the state at rest
        ASSERT_EQ(chain.Add(Link(k), aEvents), 1);
    }
    // Block 12 (back into silence) is lost; the silence after it arrives.
    EXPECT_EQ(chain.Add(Silent(200), aEvents), 0);
    EXPECT_EQ(chain.Waiting(), 1);
    ASSERT_EQ(chain.SkipMissing(aEvents), 1);
    EXPECT_EQ(aEvents[0].nHandle, 200);
    EXPECT_FALSE(aEvents[0].bLate);
    // A phrase starts again; a silent block now, just after that silence was placed, is late.
    ASSERT_EQ(chain.Add(Link(0), aEvents), 1);
    ASSERT_EQ(chain.Add(Silent(201), aEvents), 1);
    EXPECT_TRUE(aEvents[0].bLate);
}

}  // namespace
