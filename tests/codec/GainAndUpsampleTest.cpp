// The volume stage (scaling, truncation, clipping, peak) and the 2x stereo upsampler with its
// carry from block to block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "GainAndUpsample.h"

namespace {

// Written one past the last counted sample. If it changes, the code under test wrote beyond its
// count.
constexpr int16_t GUARD = 0x5A5A;

// One table row holds a gain in decibels, the samples going in, the samples expected out, and the
// peak the call must return.
struct GainCase {
    const char* szName;
    int nDb;
    std::vector<int16_t> anIn;
    std::vector<int16_t> anOut;
    int nPeak;
};

// Expected values follow trunc(x × 10^(dB/20)) clamped to int16. At −6 dB the factor is about
// 0.501, so 1000 gives 501.19 → 501 and −32768 gives −16422.9 → −16422 (toward zero, not −16423).
// At +24 dB it is about 15.85, so 100 → 1584, 5 → 79 and 3000 → 32767. The peak is the largest
// magnitude after clipping, so a −32768 result reports 32768.
const GainCase kGainCases[] = {
    {"ZeroDbPassesUnchanged", 0, {0, 123, -5, 32767, -32768}, {0, 123, -5, 32767, -32768}, 32768},
    {"ZeroDbPeakIsLargestMagnitude", 0, {-7, 300, -299}, {-7, 300, -299}, 300},
    {"MinusSixDb", -6, {1000, -1000, 1, -1}, {501, -501, 0, 0}, 501},
    {"TruncatesTowardZero", -6, {3, -3, 32767, -32768}, {1, -1, 16422, -16422}, 16422},
    {"PlusTwentyFourDbClips", 24, {3000, -3000, 100}, {32767, -32768, 1584}, 32768},
    {"PositiveClipReports32767", 24, {3000, 5}, {32767, 79}, 32767},
    {"HugeGainClipsEverything", 100000, {1, -1, 0}, {32767, -32768, 0}, 32768},
    {"HugeAttenuationSilences", -100000, {32767, -32768, 1}, {0, 0, 0}, 0},
};

// GoogleTest calls this overload to print a parameter in failure messages; printing only the name
// keeps those messages short.
void PrintTo(const GainCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

class GainCases : public ::testing::TestWithParam<GainCase> {};

TEST_P(GainCases, ScalesClipsAndReportsPeak) {
    const GainCase& c = GetParam();
    // The copy gets the guard appended, but the count passed on excludes it.
    std::vector<int16_t> samples = c.anIn;
    samples.push_back(GUARD);
    const int nCount = static_cast<int>(c.anIn.size());
    EXPECT_EQ(ApplyGainAndPeak(samples.data(), nCount, c.nDb), c.nPeak);
    EXPECT_EQ(samples.back(), GUARD) << "touched a sample past the count";
    samples.pop_back();
    EXPECT_EQ(samples, c.anOut);
}

// The lambda names each instance after its row, so row names must be unique and usable as test
// names.
INSTANTIATE_TEST_SUITE_P(Positions, GainCases, ::testing::ValuesIn(kGainCases),
                         [](const auto& info) { return std::string(info.param.szName); });

// A zero count must return peak 0 without touching memory, even with a null pointer or a large
// gain.
TEST(Gain, EmptyBufferHasPeakZero) {
    int16_t nSample = 1234;
    EXPECT_EQ(ApplyGainAndPeak(&nSample, 0, 24), 0);
    EXPECT_EQ(ApplyGainAndPeak(nullptr, 0, 0), 0);
    EXPECT_EQ(nSample, 1234);
}

// Checks all 49 gain positions, from +24 dB down to −24 dB, against a double-precision reference
// over samples spread across the int16 range in steps of 7.
TEST(Gain, EverySliderPositionMatchesTheDecibelFormula) {
    std::vector<int16_t> input;
    for (int x = -32768; x <= 32767; x += 7) {
        input.push_back(static_cast<int16_t>(x));
    }
    for (int nPosition = 0; nPosition <= 48; ++nPosition) {
        const int nDb = 24 - nPosition;
        const double dFactor = std::pow(10.0, nDb / 20.0);
        std::vector<int16_t> samples = input;
        const int nPeak = ApplyGainAndPeak(samples.data(), static_cast<int>(samples.size()), nDb);
        int nExpectedPeak = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            // Working in long long before clamping keeps products such as 32767 × 15.85 from
            // overflowing; trunc rounds toward zero, as the table expects.
            const long long nValue = std::clamp(
                static_cast<long long>(std::trunc(input[i] * dFactor)), -32768LL, 32767LL);
            // ASSERT stops at the first wrong sample instead of reporting thousands of them.
            ASSERT_EQ(samples[i], nValue) << "position " << nPosition << " sample " << input[i];
            nExpectedPeak = std::max(nExpectedPeak, static_cast<int>(std::llabs(nValue)));
        }
        EXPECT_EQ(nPeak, nExpectedPeak) << "position " << nPosition;
    }
}

// The fixture keeps the carry between Frames calls, so several calls in one test act as
// consecutive blocks of one stream.
class Upsampler : public ::testing::Test {
protected:
    // Upsamples anIn in a buffer of exactly 4n values plus a guard; returns the mono frames.
    std::vector<int16_t> Frames(const std::vector<int16_t>& anIn) {
        const size_t n = anIn.size();
        // The call works in place: n mono samples sit at the front, and 4n values (2n left/right
        // pairs) come back in the same buffer. The extra slot holds the guard.
        std::vector<int16_t> buffer(4 * n + 1, GUARD);
        std::copy(anIn.begin(), anIn.end(), buffer.begin());
        Upsample2xStereo(buffer.data(), static_cast<int>(n), m_nCarry);
        EXPECT_EQ(buffer.back(), GUARD) << "wrote past 4n values";
        std::vector<int16_t> frames;
        for (size_t f = 0; f < 2 * n; ++f) {
            // Both channels of every output frame must carry the same value.
            EXPECT_EQ(buffer[2 * f], buffer[2 * f + 1]) << "left and right differ in frame " << f;
            frames.push_back(buffer[2 * f]);
        }
        return frames;
    }

    int32_t m_nCarry = 0;  // the caller's carry, as the session engine holds it
};

struct UpsampleCase {
    const char* szName;
    int32_t nCarry;
    std::vector<int16_t> anIn;
    std::vector<int16_t> anFrames;
};

// Each input sample x is preceded by the mean (previous + x) / 2 in 32-bit integers, with the
// carry as the first "previous". Some worked cases: (200 + −50) / 2 = 75; (0 + −101) / 2 = −50,
// truncated toward zero; (−32768 + −32767) / 2 = −32767, which needs a sum wider than int16;
// (32767 + −32768) / 2 = 0.
const UpsampleCase kUpsampleCases[] = {
    {"MeansBeforeEachSample", 0, {100, 200, -50}, {50, 100, 150, 200, 75, -50}},
    {"MeanOfNegativeOddSumTruncates", 0, {-101}, {-50, -101}},
    {"MeanNearNegativeFullScale", -32768, {-32767}, {-32767, -32767}},
    {"OneSampleUsesCarry", 1001, {-3}, {499, -3}},
    {"FullScaleSwing", 32767, {-32768, 32767}, {0, -32768, 0, 32767}},
};

void PrintTo(const UpsampleCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

class UpsampleCases : public Upsampler, public ::testing::WithParamInterface<UpsampleCase> {};

TEST_P(UpsampleCases, FramesAndCarry) {
    const UpsampleCase& c = GetParam();
    m_nCarry = c.nCarry;
    EXPECT_EQ(Frames(c.anIn), c.anFrames);
    // After a block, the carry holds that block's last input sample.
    EXPECT_EQ(m_nCarry, c.anIn.back());
}

INSTANTIATE_TEST_SUITE_P(Worked, UpsampleCases, ::testing::ValuesIn(kUpsampleCases),
                         [](const auto& info) { return std::string(info.param.szName); });

// The second block's first mean uses the −50 left by the first block: (−50 + 0) / 2 = −25, then (0
// + 8) / 2 = 4.
TEST_F(Upsampler, CarryJoinsConsecutiveBlocks) {
    Frames({100, 200, -50});
    EXPECT_EQ(m_nCarry, -50);
    const std::vector<int16_t> second = Frames({0, 8});
    EXPECT_EQ(second, (std::vector<int16_t>{-25, 0, 4, 8}));
    EXPECT_EQ(m_nCarry, 8);
}

// A zero count must touch neither the buffer nor the carry.
TEST_F(Upsampler, NoSamplesLeavesBufferAndCarry) {
    m_nCarry = 77;
    int16_t nValue = 5;
    Upsample2xStereo(&nValue, 0, m_nCarry);
    EXPECT_EQ(nValue, 5);
    EXPECT_EQ(m_nCarry, 77);
}

TEST_F(Upsampler, FullBlocksMatchAnOutOfPlaceUpsampler) {
    // The seed changes each run. SCOPED_TRACE prints it with any failure so the run can be
    // repeated.
    const unsigned nSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 rng(nSeed);
    int32_t nCarry = 0;
    for (int nBlock = 0; nBlock < 4; ++nBlock) {
        std::vector<int16_t> input(256);
        for (auto& x : input) {
            // rng() % 65536 − 32768 covers the whole int16 range, both extremes included.
            x = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
        }
        std::vector<int16_t> expected;
        // The reference writes to a separate vector, so no in-place overwrite can disturb it, and
        // it carries its previous sample across the four blocks just as the fixture does.
        int32_t nPrevious = nCarry;
        for (int16_t x : input) {
            expected.push_back(static_cast<int16_t>((nPrevious + x) / 2));
            expected.push_back(x);
            nPrevious = x;
        }
        nCarry = input.back();
        EXPECT_EQ(Frames(input), expected) << "block " << nBlock;
        EXPECT_EQ(m_nCarry, nCarry);
    }
}

}  // namespace
