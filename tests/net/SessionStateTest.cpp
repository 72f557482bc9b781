/*
 * Tests the floor rules kept in SessionState's globals. A client slot takes the floor while it is
 * free or already its own, and each accepted take sets the hold timer to FLOOR_HOLD. Ticks count
 * the timer down to zero, and the operator's on-air claim yields to a client that took the floor
 * meanwhile.
 */
#include <gtest/gtest.h>

#include "SessionState.h"

namespace {

class FloorTest : public ::testing::Test {
protected:
    // Both hooks reset, because the floor holder and timer are process-wide and would otherwise
    // leak from one test into the next.
    void SetUp() override { ResetSessionState(); }
    void TearDown() override { ResetSessionState(); }
};

TEST_F(FloorTest, ClientPacketsTakeAFreeChannelAndKeepTheirOwn) {
    struct SStep {
        int nSlot;
        bool bAccepted;
        int nHolderAfter;
    };
    // Refused steps, such as slot 1 while 0 holds the floor or the negative slot, leave the holder
    // and timer as the last accepted take set them.
    const SStep aSteps[] = {{0, true, 0}, {1, false, 0}, {0, true, 0}, {-1, false, 0}};
    for (const SStep& step : aSteps) {
        EXPECT_EQ(TryTakeFloorForSender(step.nSlot), step.bAccepted) << step.nSlot;
        EXPECT_EQ(g_nFloorHolder.load(), step.nHolderAfter);
        EXPECT_EQ(g_nFloorTimer.load(), FLOOR_HOLD);
    }
    EXPECT_EQ(TickFloorTimer(), 1);
    EXPECT_EQ(TickFloorTimer(), 0);
    EXPECT_EQ(TickFloorTimer(), 0);  // never below 0
    EXPECT_TRUE(TryTakeFloorForSender(1));
    EXPECT_EQ(g_nFloorHolder.load(), 1);
}

TEST_F(FloorTest, OperatorLosesTheChannelToAClientThatTookItMeanwhile) {
    EXPECT_TRUE(TakeFloorForOnAir());
    EXPECT_TRUE(KeepFloorForOperator());
    TickFloorTimer();
    TickFloorTimer();
    EXPECT_TRUE(TryTakeFloorForSender(3));
    EXPECT_FALSE(KeepFloorForOperator());
    EXPECT_EQ(g_nFloorHolder.load(), 3);
}

TEST_F(FloorTest, ServerRefusesOnAirWhileTakenClientsNever) {
    g_bServerMode = true;
    ASSERT_TRUE(TryTakeFloorForSender(2));
    EXPECT_FALSE(TakeFloorForOnAir());
    EXPECT_EQ(g_nFloorHolder.load(), 2);
    g_bServerMode = false;
    EXPECT_TRUE(TakeFloorForOnAir());
    EXPECT_EQ(g_nFloorHolder.load(), FLOOR_OPERATOR);
}

}  // namespace
