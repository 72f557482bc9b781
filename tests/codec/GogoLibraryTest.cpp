// The encoder library on its own: what it refuses, and that it pushes one frame per call once
// its encoder is primed.

#include <gtest/gtest.h>

#include <vector>

#include "MpgeApi.h"

namespace {

// Returned by InputSilence. A nonzero value makes the next MPGE_processFrame fail with
// MPGE_ERR_INPUT.
int g_nInputResult = 0;
// Input function for the library; it answers every request with nLength zero bytes.
int InputSilence(void* pBuffer, uint32_t nLength) {
    std::fill_n(static_cast<uint8_t*>(pBuffer), nLength, 0);
    return g_nInputResult;
}

std::vector<uint32_t> g_anOutput;  // bytes per output call
// Output function that records each chunk's size and reports success.
int CountOutput(const void*, uint32_t nLength) {
    g_anOutput.push_back(nLength);
    return 0;
}

// One configuration: the sample format and bit rate, whether input and output functions are
// registered, and the result MPGE_detectConfigure must give.
struct SConfigCase {
    const char* szName;
    uint32_t nRate, nChannels, nBits, nKbps;
    bool bInput, bOutput;
    int nDetect;
};

class GogoConfigTest : public ::testing::TestWithParam<SConfigCase> {
protected:
    // Ends the coder after every case, accepted or refused, so the next case starts again from
    // MPGE_initializeWork.
    void TearDown() override { EXPECT_EQ(MPGE_endCoder(), MPGE_OK); }
};

TEST_P(GogoConfigTest, DetectAcceptsOnlyWhatItCanEncode) {
    const SConfigCase& c = GetParam();
    ASSERT_EQ(MPGE_initializeWork(), MPGE_OK);
    const MpgeInputRecord input{InputSilence, 0xFFFFFFFF, c.nBits, c.nRate, c.nChannels};
    if (c.bInput) {
        EXPECT_EQ(MPGE_setConfigure(MPGE_ITEM_INPUT, MPGE_VIA_USER_FUNCTION, &input), MPGE_OK);
    }
    if (c.bOutput) {
        EXPECT_EQ(MPGE_setConfigure(MPGE_ITEM_OUTPUT, MPGE_VIA_USER_FUNCTION,
                                    reinterpret_cast<const void*>(&CountOutput)),
                  MPGE_OK);
    }
    EXPECT_EQ(MPGE_setConfigure(MPGE_ITEM_BITRATE, c.nKbps, nullptr), MPGE_OK);
    EXPECT_EQ(MPGE_setConfigure(MPGE_ITEM_HINT, 0, nullptr), MPGE_OK);
    EXPECT_EQ(MPGE_detectConfigure(), c.nDetect);
    // A refused configuration must leave frame processing refused as well.
    if (c.nDetect != MPGE_OK) {
        EXPECT_EQ(MPGE_processFrame(), MPGE_ERR_STATE);
    }
}

// Only 44100 Hz stereo at 112 and 48000 Hz mono at 64 pass. A bit rate of 100, 8-bit samples, six
// channels or 22050 Hz give MPGE_ERR_PARAM, and a missing input or output function gives
// MPGE_ERR_STATE.
INSTANTIATE_TEST_SUITE_P(
    Configs, GogoConfigTest,
    ::testing::Values(SConfigCase{"Stereo44k112", 44100, 2, 16, 112, true, true, MPGE_OK},
                      SConfigCase{"Mono48k64", 48000, 1, 16, 64, true, true, MPGE_OK},
                      SConfigCase{"OddBitRate", 44100, 2, 16, 100, true, true, MPGE_ERR_PARAM},
                      SConfigCase{"EightBit", 44100, 2, 8, 112, true, true, MPGE_ERR_PARAM},
                      SConfigCase{"SixChannels", 44100, 6, 16, 112, true, true, MPGE_ERR_PARAM},
                      SConfigCase{"Rate22k", 22050, 2, 16, 112, true, true, MPGE_ERR_PARAM},
                      SConfigCase{"NoInput", 44100, 2, 16, 112, false, true, MPGE_ERR_STATE},
                      SConfigCase{"NoOutput", 44100, 2, 16, 112, true, false, MPGE_ERR_STATE}),
    [](const auto& info) { return std::string(info.param.szName); });

// Before MPGE_initializeWork, configuration and frames are refused with MPGE_ERR_STATE.
// Afterwards, an unknown item or an input item without a record is refused, and the bit rate reads
// back 112 although this test set none.
TEST(GogoLibraryTest, OutOfOrderCallsAreRefused) {
    ASSERT_EQ(MPGE_endCoder(), MPGE_OK);
    EXPECT_EQ(MPGE_setConfigure(MPGE_ITEM_BITRATE, 112, nullptr), MPGE_ERR_STATE);
    EXPECT_EQ(MPGE_processFrame(), MPGE_ERR_STATE);
    ASSERT_EQ(MPGE_initializeWork(), MPGE_OK);
    EXPECT_EQ(MPGE_setConfigure(77, 0, nullptr), MPGE_ERR_ITEM);
    EXPECT_EQ(MPGE_setConfigure(MPGE_ITEM_INPUT, MPGE_VIA_USER_FUNCTION, nullptr), MPGE_ERR_PARAM);
    uint32_t nKbps = 0;
    EXPECT_EQ(MPGE_getConfigure(MPGE_ITEM_BITRATE, &nKbps), MPGE_OK);
    EXPECT_EQ(nKbps, 112u);
    EXPECT_EQ(MPGE_endCoder(), MPGE_OK);
}

TEST(GogoLibraryTest, OneConstantSizeFramePerCallAndInputEndReported) {
    ASSERT_EQ(MPGE_initializeWork(), MPGE_OK);
    const MpgeInputRecord input{InputSilence, 0xFFFFFFFF, 16, 44100, 2};
    MPGE_setConfigure(MPGE_ITEM_INPUT, MPGE_VIA_USER_FUNCTION, &input);
    MPGE_setConfigure(MPGE_ITEM_OUTPUT, MPGE_VIA_USER_FUNCTION,
                      reinterpret_cast<const void*>(&CountOutput));
    MPGE_setConfigure(MPGE_ITEM_BITRATE, 112, nullptr);
    ASSERT_EQ(MPGE_detectConfigure(), MPGE_OK);
    g_anOutput.clear();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(MPGE_processFrame(), MPGE_OK);
    }
    // 112 kbit/s at 44100 Hz: 365 or 366 bytes a frame (padding), no tag frame, one per call
    // after the encoder's first.
    ASSERT_EQ(g_anOutput.size(), 49u);
    // 144 × 112000 / 44100 ≈ 365.7 bytes, so the padding bit decides between the two sizes.
    for (uint32_t n : g_anOutput) {
        EXPECT_TRUE(n == 365 || n == 366) << n;
    }
    // Reset right after, so later frame calls get successful input again.
    g_nInputResult = 1;
    EXPECT_EQ(MPGE_processFrame(), MPGE_ERR_INPUT);
    g_nInputResult = 0;
    EXPECT_EQ(MPGE_closeCoder(), MPGE_OK);
    // After MPGE_closeCoder, frames are refused while the configuration stays, and MPGE_endCoder
    // is still needed.
    EXPECT_EQ(MPGE_processFrame(), MPGE_ERR_STATE);
    EXPECT_EQ(MPGE_detectConfigure(), MPGE_OK);  // the configuration outlives the coder
    EXPECT_EQ(MPGE_endCoder(), MPGE_OK);
}

}  // namespace
