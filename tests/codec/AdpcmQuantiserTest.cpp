// The encoder's quantiser multiplies by a reciprocal instead of dividing. These tests prove it
// equal to min(7, |d| * 4 / step) with a truncating division for every step and every difference
// a sample and a predictor can have (-65535..65535), and check the derived transition table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "AdpcmCoderTables.h"

namespace {

TEST(AdpcmQuantiser, EqualsTruncatingDivisionForEveryStepAndDifference) {
    for (int nIndex = 0; nIndex < ADPCM_STEP_COUNT; ++nIndex) {
        const int32_t nStep = g_anAdpcmStep[static_cast<size_t>(nIndex)];
        const uint32_t nMagic = adpcm_detail::anMagic[static_cast<size_t>(nIndex)];
        int nFailures = 0;
        for (int32_t d = -65535; d <= 65535; ++d) {
            int32_t m = (std::abs(d) * 4) / nStep;
            if (m > 7) {
                m = 7;
            }
            const uint32_t nExpected = static_cast<uint32_t>(d < 0 ? m + 8 : m);
            if (adpcm_detail::Quantise(d, nMagic) != nExpected && ++nFailures <= 5) {
                ADD_FAILURE() << "step " << nStep << " difference " << d;
            }
        }
        ASSERT_EQ(nFailures, 0) << "step " << nStep;
    }
}

TEST(AdpcmQuantiser, TransitionTableFollowsStepAndNextIndexTables) {
    for (int nIndex = 0; nIndex < ADPCM_STEP_COUNT; ++nIndex) {
        for (int nCode = 0; nCode < 16; ++nCode) {
            const int m = nCode & 7;
            const int32_t nStep = g_anAdpcmStep[static_cast<size_t>(nIndex)];
            const int32_t nDelta = ((2 * m + 1) * nStep) >> 3;
            const int32_t nNext =
                g_anAdpcmNextIndex[static_cast<size_t>(nIndex)][static_cast<size_t>(m)];
            const auto& t = adpcm_detail::aTransition[static_cast<size_t>(nIndex * 16 + nCode)];
            EXPECT_EQ(t.nDelta, nCode & 8 ? -nDelta : nDelta) << nIndex << "/" << nCode;
            EXPECT_EQ(t.nNextRow, static_cast<uint32_t>(nNext * 16)) << nIndex << "/" << nCode;
            EXPECT_EQ(adpcm_detail::anNextMagic[static_cast<size_t>(nIndex * 16 + nCode)],
                      adpcm_detail::anMagic[static_cast<size_t>(nNext)]);
        }
    }
}

}  // namespace
