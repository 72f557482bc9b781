#include <gtest/gtest.h>

#include "RateLimit.h"

namespace {

// One limiter through a sequence of ticks: the first call passes, then one per interval, across
// the 32-bit tick's wrap-around; a caller that only looks (Due) does not start a new interval.
TEST(RateLimit, OncePerIntervalAcrossTheWrap) {
    struct SStep {
        uint32_t nNowMs;
        bool bAllowed;
    };
    constexpr uint32_t START = 0xFFFF0000u;  // 65.5 s before the tick wraps
    const SStep aSteps[] = {
        {START, true},
        {START + 1, false},
        {START + 59999, false},
        {START + 60000, true},  // the interval since the last pass, not since the first call
        {START + 60001, false},
        {START + 119999, false},  // past the wrap, still within the interval
        {START + 120000, true},
        {START + 120000 + 3600000, true},  // a long quiet spell passes at once
    };
    CRateLimit limit;
    for (const SStep& step : aSteps) {
        SCOPED_TRACE(step.nNowMs);
        EXPECT_EQ(limit.Due(step.nNowMs), step.bAllowed);
        EXPECT_EQ(limit.Allow(step.nNowMs), step.bAllowed);
    }
}

TEST(RateLimit, LookingDoesNotTake) {
    CRateLimit limit(1000);
    EXPECT_FALSE(limit.Taken());
    EXPECT_TRUE(limit.Due(5));
    EXPECT_TRUE(limit.Due(6));  // nothing to report: the next one may still go at once
    limit.Take(7);
    EXPECT_FALSE(limit.Due(1006));
    EXPECT_TRUE(limit.Due(1007));
    EXPECT_EQ(limit.SinceTakenMs(1500), 1493u);
}

}  // namespace
