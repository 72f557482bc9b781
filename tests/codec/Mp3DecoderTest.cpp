#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "CAcmMp3Dec.h"
#include "Mp3TestSupport.h"

namespace {

constexpr int FRAME_PCM_BYTES = 1152 * 4;  // one MP3 frame decodes to 1152 stereo frames

// Two seconds of the test signal, encoded once for the whole suite.
class Mp3DecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_anSignal = MakeTestSignal(2 * 44100);
        s_aSent = EncodeSignal(s_anSignal);
    }
    void SetUp() override {
        ASSERT_FALSE(s_aSent.empty());
        ASSERT_EQ(m_dec.Open(112), 0);
    }

    static unsigned Seed() {
        const char* sz = std::getenv("TALVANE_TEST_SEED");
        const unsigned nSeed = sz != nullptr ? static_cast<unsigned>(std::strtoul(sz, nullptr, 0))
                                             : std::random_device{}();
        std::cout << "seed " << nSeed << " (TALVANE_TEST_SEED reproduces it)\n";
        return nSeed;
    }

    static inline std::vector<int16_t> s_anSignal;
    static inline Payloads s_aSent;
    CAcmMp3Dec m_dec;
};

TEST_F(Mp3DecoderTest, ClosedDecoderReturnsZeroWithoutLogging) {
    CAcmMp3Dec neverOpened;
    testing::internal::CaptureStdout();
    EXPECT_EQ(neverOpened.DecodeFrame(s_aSent[1].data(), static_cast<int>(s_aSent[1].size())), 0);
    m_dec.Close();
    EXPECT_EQ(m_dec.DecodeFrame(s_aSent[1].data(), static_cast<int>(s_aSent[1].size())), 0);
    EXPECT_EQ(m_dec.Close(), 0);  // closing twice is harmless
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Mp3DecoderTest, PartialFrameWaitsForTheRestWithoutLogging) {
    testing::internal::CaptureStdout();
    // The decoder trusts its first frame once the next frame's header confirms it; then both
    // frames come out, 8192 bytes now and the rest with the next call.
    EXPECT_EQ(m_dec.DecodeFrame(s_aSent[0].data(), static_cast<int>(s_aSent[0].size())), 0);
    EXPECT_EQ(m_dec.DecodeFrame(s_aSent[1].data(), static_cast<int>(s_aSent[1].size())), 8192);
    const auto& frame = s_aSent[2];
    // A partial frame gives nothing of its own, only what was held back.
    EXPECT_EQ(m_dec.DecodeFrame(frame.data(), 100), 2 * FRAME_PCM_BYTES - 8192);
    EXPECT_EQ(m_dec.DecodeFrame(frame.data() + 100, static_cast<int>(frame.size()) - 100),
              FRAME_PCM_BYTES);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Mp3DecoderTest, OutputOverTheCapStaysForLaterCalls) {
    Payloads aFive(1);
    for (int i = 1; i <= 5; ++i) {
        aFive[0].insert(aFive[0].end(), s_aSent[i].begin(), s_aSent[i].end());
    }
    const SDecodeResult all = DecodePayloads(m_dec, aFive);
    EXPECT_EQ(all.nMaxPerCall, CAcmMp3Dec::PCM_BUFFER_SIZE);
    EXPECT_EQ(all.anPcm.size() * 2, 5u * FRAME_PCM_BYTES);

    // The same frames one by one give the same samples: nothing was dropped or repeated.
    CAcmMp3Dec single;
    ASSERT_EQ(single.Open(112), 0);
    const SDecodeResult one =
        DecodePayloads(single, Payloads(s_aSent.begin() + 1, s_aSent.begin() + 6));
    EXPECT_EQ(one.anPcm, all.anPcm);
}

TEST_F(Mp3DecoderTest, HeldBackOutputComesFirstOnTheNextPayload) {
    Payloads aThree(1);
    for (int i = 1; i <= 3; ++i) {
        aThree[0].insert(aThree[0].end(), s_aSent[i].begin(), s_aSent[i].end());
    }
    EXPECT_EQ(m_dec.DecodeFrame(aThree[0].data(), static_cast<int>(aThree[0].size())), 8192);
    // 3 × 4608 − 8192 bytes are still inside; the next frame's call returns them first.
    EXPECT_EQ(m_dec.DecodeFrame(s_aSent[4].data(), static_cast<int>(s_aSent[4].size())), 8192);
    EXPECT_EQ(m_dec.DecodeFrame(nullptr, 0), 4 * FRAME_PCM_BYTES - 2 * 8192);
    EXPECT_EQ(m_dec.DecodeFrame(nullptr, 0), 0);
}

struct SSplitCase {
    const char* szName;
    std::vector<size_t> anSizes;  // piece sizes, taken in turn; empty: as the encoder sent them
};

class Mp3RoundTripTest : public Mp3DecoderTest, public ::testing::WithParamInterface<SSplitCase> {};

TEST_P(Mp3RoundTripTest, GivesBackTheSignal) {
    const SSplitCase& split = GetParam();
    const Payloads aPayloads = split.anSizes.empty() ? s_aSent : Resplit(s_aSent, split.anSizes);
    const SDecodeResult result = DecodePayloads(m_dec, aPayloads);

    EXPECT_LE(result.nMaxPerCall, CAcmMp3Dec::PCM_BUFFER_SIZE);
    EXPECT_TRUE(result.bWholeFrames);
    // Every frame sent comes out whole, however the bytes were cut.
    EXPECT_EQ(result.anPcm.size() * 2, s_aSent.size() * FRAME_PCM_BYTES);
    int nLag = 0;
    const double fCorr = StereoCorrelation(s_anSignal, result.anPcm, 3000, nLag);
    std::cout << "correlation " << fCorr << " at a lag of " << nLag << " frames\n";
    EXPECT_GE(fCorr, 0.95) << "lag " << nLag;
    EXPECT_GT(nLag, 0);  // the codec delay
}

INSTANTIATE_TEST_SUITE_P(Splits, Mp3RoundTripTest,
                         ::testing::Values(SSplitCase{"AsSent", {}}, SSplitCase{"ByteByByte", {1}},
                                           SSplitCase{"OddSizes",
                                                      {7, 1000, 1, 365, 366, 2, 4096, 13}},
                                           SSplitCase{"ThreeFramesAtOnce", {1098}},
                                           SSplitCase{"WholeStreamAtOnce", {1u << 20}}),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST_F(Mp3DecoderTest, RandomPayloadsNeverBreakTheStream) {
    std::mt19937 rng(Seed());
    std::uniform_int_distribution<int> length(0, 3000);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> ab;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 1500; ++i) {
        ab.resize(static_cast<size_t>(length(rng)));
        if (i % 2 == 0) {
            for (auto& b : ab) {
                b = static_cast<uint8_t>(byte(rng));
            }
        } else {
            // A real frame with a few bytes damaged reaches deeper into the decoder than noise.
            const auto& frame = s_aSent[1 + i % (s_aSent.size() - 1)];
            ab.assign(frame.begin(), frame.end());
            for (int k = 0; k < 1 + i % 8; ++k) {
                ab[static_cast<size_t>(length(rng)) % ab.size()] = static_cast<uint8_t>(byte(rng));
            }
        }
        const int n = m_dec.DecodeFrame(ab.data(), static_cast<int>(ab.size()));
        ASSERT_GE(n, 0);
        ASSERT_LE(n, CAcmMp3Dec::PCM_BUFFER_SIZE);
        ASSERT_EQ(n % 4, 0);
    }
    testing::internal::GetCapturedStdout();
    // Clean frames decode again once the junk is behind.
    int nOut = 0;
    for (const auto& frame : s_aSent) {
        nOut += m_dec.DecodeFrame(frame.data(), static_cast<int>(frame.size()));
    }
    EXPECT_GT(nOut, 0);
}

TEST_F(Mp3DecoderTest, StreamAtAnotherRateIsDroppedAndLoggedSparingly) {
    // MPEG 2.5 Layer III frames at 8000 Hz mono, 8 kbit/s: 72 bytes each, header and zeros.
    std::vector<uint8_t> ab;
    for (int i = 0; i < 10; ++i) {
        const uint8_t abHeader[4] = {0xFF, 0xE2, 0x18, 0xC0};
        ab.insert(ab.end(), abHeader, abHeader + 4);
        ab.resize(ab.size() + 68);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(m_dec.DecodeFrame(ab.data(), static_cast<int>(ab.size())), 0);
    }
    // The 44100 Hz stream that follows plays again.
    int nOut = 0;
    for (const auto& frame : s_aSent) {
        nOut += m_dec.DecodeFrame(frame.data(), static_cast<int>(frame.size()));
    }
    EXPECT_GT(nOut, static_cast<int>(s_aSent.size() - 3) * FRAME_PCM_BYTES);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the library stays quiet
    const std::string szLog = testing::internal::GetCapturedStdout();
    size_t nLines = 0;
    for (size_t n = szLog.find('\n'); n != std::string::npos; n = szLog.find('\n', n + 1)) {
        ++nLines;
    }
    EXPECT_GE(nLines, 1u);
    EXPECT_LE(nLines, 5u) << szLog;
}

TEST_F(Mp3DecoderTest, FloodBeyondTheBacklogLimitIsDiscardedAndLogged) {
    // 40 frames per payload: the decoder could only ever hand out 8192 bytes of each.
    Payloads aBig(1);
    for (int i = 1; i <= 40; ++i) {
        aBig[0].insert(aBig[0].end(), s_aSent[i].begin(), s_aSent[i].end());
    }
    testing::internal::CaptureStdout();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(m_dec.DecodeFrame(aBig[0].data(), static_cast<int>(aBig[0].size())), 8192);
    }
    const std::string szLog = testing::internal::GetCapturedStdout();
    EXPECT_NE(szLog.find("CAcmMp3Dec::DecodeFrame"), std::string::npos) << szLog;
}

}  // namespace
