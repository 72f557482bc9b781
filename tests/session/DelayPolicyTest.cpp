// The playout depth planner against a table of arrival patterns on a fake clock. Frames are sent
// one unit apart; each comes after a delay of its own (or never). The clock is the pull: every
// unit the frames that have come by then are noted with their slack at the current depth, the
// depth follows the plan (a shed is taken only where the pattern has a pause), and a frame with
// negative slack counts as late, as the playout would drop it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "CDelayPolicy.h"

namespace {

constexpr int UNIT = 512;
constexpr int MARGIN = 88;
constexpr int HOLDOFF = 4 * UNIT;
constexpr int LOST = -1;

struct SOutcome {
    int nLate = 0;
    int nMaxDepthUnits = 0;
    int nFinalDepthUnits = 0;
};

struct SPolicyCase {
    const char* pszName;
    int nFrames;
    std::function<int(int)> delayOf;   // frames of network delay for frame n, or LOST
    std::function<bool(int)> inPause;  // whether the unit played at this tick is a pause
    int nMaxLate;
    int nMinFinal, nMaxFinal;  // final depth, units
    int nMaxDepth;             // the deepest it may grow, units
};

SOutcome RunPattern(const SPolicyCase& c) {
    CDelayPolicy policy(UNIT, MARGIN, HOLDOFF);
    std::map<int, std::vector<int>> arrivals;  // pull tick -> frames noted at it
    for (int n = 0; n < c.nFrames; ++n) {
        const int nDelay = c.delayOf(n);
        if (nDelay != LOST) {
            const int nArrival = n * UNIT + nDelay;
            arrivals[(nArrival + UNIT - 1) / UNIT].push_back(n);
        }
    }
    SOutcome out;
    int nDepth = 0;  // frames beyond the one unit every frame waits (it plays a pull later)
    const int nTicks = arrivals.empty() ? 0 : arrivals.rbegin()->first + 1;
    for (int nTick = 0; nTick < nTicks; ++nTick) {
        for (int n : arrivals[nTick]) {
            const int32_t nSlack = (n + 1) * UNIT + nDepth - nTick * UNIT;
            policy.NoteArrival(nSlack);
            out.nLate += nSlack < 0 ? 1 : 0;
        }
        policy.EndPull();
        policy.NotePlayed(UNIT);
        const int nPlan = policy.Plan();
        if (nPlan > 0) {
            nDepth += nPlan * UNIT;
        } else if (nPlan < 0 && c.inPause(nTick) && nDepth >= UNIT) {
            nDepth -= UNIT;
            policy.Shift(-UNIT);
        }
        out.nMaxDepthUnits = std::max(out.nMaxDepthUnits, nDepth / UNIT);
    }
    out.nFinalDepthUnits = nDepth / UNIT;
    return out;
}

int UniformJitter(int n, int nMaxUnits, unsigned nSeed) {
    std::mt19937 rng(nSeed + static_cast<unsigned>(n));
    return std::uniform_int_distribution<int>(0, nMaxUnits * UNIT)(rng);
}

bool Always(int) {
    return true;
}

TEST(DelayPolicyTest, ArrivalPatterns) {
    const SPolicyCase aCases[] = {
        // A clean path keeps the least depth and loses nothing.
        {"in order", 600, [](int) { return 10; }, Always, 0, 0, 0, 0},
        // Every other pair swapped: the earlier frame of each pair comes a unit late twice (one
        // odd arrival is not yet a distribution), then the depth holds that unit and nothing
        // more is late.
        {"swapped pairs", 600, [](int n) { return n % 4 == 0 ? UNIT + 10 : 10; }, Always, 2, 1, 1,
         2},
        // Frames that never come say nothing about lateness: the depth stays.
        {"lost one in twenty", 600, [](int n) { return n % 20 == 7 ? LOST : 10; }, Always, 0, 0, 0,
         0},
        // One frame in a long run comes three units late: less than 1 % of the window, so the
        // depth does not grow for it.
        {"one late frame", 600, [](int n) { return n == 400 ? 3 * UNIT : 10; }, Always, 1, 0, 0, 0},
        // The sender stalls for twenty units and then sends its backlog at once: the burst is
        // one arrival (its newest frame, on time), so the depth does not grow by the stall.
        {"burst after a stall", 600,
         [](int n) { return n >= 300 && n < 320 ? (320 - n) * UNIT : 10; }, Always, 20, 0, 0, 0},
        // Jitter of up to three units (a frame waits one to four pulls): after the first late
        // frames the depth covers it and at most about 1 % comes late; it is never deeper than
        // the spread.
        {"jitter of three units", 2000, [](int n) { return UniformJitter(n, 3, 7); }, Always, 24, 2,
         3, 3},
        // The jitter stops: the depth it grew to is shed again, in pauses only, down to a unit
        // and the margin above what the clean path needs.
        {"jitter, then a clean path", 1200,
         [](int n) { return n < 400 ? UniformJitter(n, 3, 11) : 10; },
         [](int nTick) { return nTick >= 900 && nTick < 1000; }, 8, 0, 1, 3},
        // The same, with no pause after the jitter: the depth is never shed in speech.
        {"jitter, then speech without a pause", 1200,
         [](int n) { return n < 400 ? UniformJitter(n, 3, 11) : 10; }, [](int) { return false; }, 8,
         2, 3, 3},
    };
    for (const SPolicyCase& c : aCases) {
        const SOutcome out = RunPattern(c);
        EXPECT_LE(out.nLate, c.nMaxLate) << c.pszName;
        EXPECT_GE(out.nFinalDepthUnits, c.nMinFinal) << c.pszName;
        EXPECT_LE(out.nFinalDepthUnits, c.nMaxFinal) << c.pszName;
        EXPECT_LE(out.nMaxDepthUnits, c.nMaxDepth) << c.pszName;
    }
}

// A long pause between talk spurts: nothing is noted, nothing is planned, and the next spurt
// can start at the depth the last one needed.
TEST(DelayPolicyTest, LongPauseKeepsWhatWasLearnt) {
    CDelayPolicy policy(UNIT, MARGIN, HOLDOFF);
    for (int n = 0; n < 200; ++n) {
        policy.NoteArrival(2 * UNIT + (n % 5) * 10);
        policy.EndPull();
    }
    const int32_t nTypical = policy.TypicalSlack();
    EXPECT_GE(nTypical, 2 * UNIT);
    for (int nTick = 0; nTick < 5000; ++nTick) {  // a minute of silence
        policy.EndPull();
        policy.NotePlayed(UNIT);
    }
    EXPECT_EQ(policy.TypicalSlack(), nTypical);
    EXPECT_EQ(policy.Count(), 200);
}

// Too few arrivals for a quantile: none is told; one late arrival alone is an odd one, a second
// grows the depth by the whole units the later of the two missed by.
TEST(DelayPolicyTest, FirstArrivalsPlanFromTheSecondLowest) {
    CDelayPolicy policy(UNIT, MARGIN, HOLDOFF);
    EXPECT_EQ(policy.Quantile(1), INT32_MIN);
    EXPECT_EQ(policy.TypicalSlack(), 0);
    policy.NoteArrival(100);
    policy.NoteArrival(-3 * UNIT);
    policy.EndPull();
    EXPECT_EQ(policy.Plan(), 0);
    policy.NoteArrival(-UNIT - 1);
    policy.EndPull();
    EXPECT_EQ(policy.Plan(), 2);
    EXPECT_EQ(policy.Plan(), 0);  // the growth was taken into the window
}

}  // namespace
