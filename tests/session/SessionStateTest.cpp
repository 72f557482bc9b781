/*
 * Checks the floor rules that decide who may speak: a client slot takes the channel only when it
 * is free or already its own, the hold timer runs down to zero and then frees it, and on-air is
 * refused in server mode while a client holds it.
 */
#include <gtest/gtest.h>

#include "SessionState.h"

namespace {

class FloorTest : public ::testing::Test {
protected:
    CSessionContext m_ctx;
};

TEST_F(FloorTest, ClientPacketsTakeAFreeChannelAndKeepTheirOwn) {
    struct SStep {
        int nSlot;
        bool bAccepted;
        int nHolderAfter;
    };
    // Slot 0 takes the free channel, slot 1 is refused while 0 holds it, slot 0 renews its own
    // hold, and slot -1 is refused; each step, refused or not, leaves the timer at FLOOR_HOLD.
    const SStep aSteps[] = {{0, true, 0}, {1, false, 0}, {0, true, 0}, {-1, false, 0}};
    for (const SStep& step : aSteps) {
        EXPECT_EQ(TryTakeFloorForSender(m_ctx, step.nSlot), step.bAccepted) << step.nSlot;
        EXPECT_EQ(m_ctx.m_Floor.Holder(), step.nHolderAfter);
        EXPECT_EQ(m_ctx.m_Floor.Timer(), FLOOR_HOLD);
    }
    // The ticks return 1, 0, 0, so the count stops at zero, and only then can slot 1 take the
    // channel.
    EXPECT_EQ(TickFloorTimer(m_ctx), 1);
    EXPECT_EQ(TickFloorTimer(m_ctx), 0);
    EXPECT_EQ(TickFloorTimer(m_ctx), 0);  // never below 0
    EXPECT_TRUE(TryTakeFloorForSender(m_ctx, 1));
    EXPECT_EQ(m_ctx.m_Floor.Holder(), 1);
}

TEST_F(FloorTest, OperatorLosesTheChannelToAClientThatTookItMeanwhile) {
    EXPECT_TRUE(TakeFloorForOnAir(m_ctx));
    EXPECT_TRUE(KeepFloorForOperator(m_ctx));
    TickFloorTimer(m_ctx);
    TickFloorTimer(m_ctx);
    // Two ticks run the hold out as above, so slot 3 gets the channel and the operator's next keep
    // fails.
    EXPECT_TRUE(TryTakeFloorForSender(m_ctx, 3));
    EXPECT_FALSE(KeepFloorForOperator(m_ctx));
    EXPECT_EQ(m_ctx.m_Floor.Holder(), 3);
}

TEST_F(FloorTest, ServerRefusesOnAirWhileTakenClientsNever) {
    m_ctx.m_bServerMode = true;
    ASSERT_TRUE(TryTakeFloorForSender(m_ctx, 2));
    EXPECT_FALSE(TakeFloorForOnAir(m_ctx));
    EXPECT_EQ(m_ctx.m_Floor.Holder(), 2);
    m_ctx.m_bServerMode = false;
    EXPECT_TRUE(TakeFloorForOnAir(m_ctx));
    EXPECT_EQ(m_ctx.m_Floor.Holder(), FLOOR_OPERATOR);
}

}  // namespace
