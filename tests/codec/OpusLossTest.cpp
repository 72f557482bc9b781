// Losses and bad input at the decoder: a dropped packet is concealed (never silence), a single
// loss is recovered from the next packet's FEC data better than concealment alone could, the
// sequence numbers tell losses from duplicates and new streams, and malformed payloads are
// dropped without disturbing the stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "OpusTestSupport.h"
#include "SpeechLike.h"

namespace {

constexpr size_t FRAME = OPUS_VOICE_FRAME_SAMPLES;

class OpusLoss : public ::testing::Test {
protected:
    void SetUp() override {
        m_speech = SpeechLike(OPUS_VOICE_RATE, 3.0);
        m_payloads = EncodeAll(m_speech, OPUS_VOICE_RATE);
        COpusVoiceDecoder dec;
        ASSERT_EQ(dec.Open(), 0);
        m_reference = DecodeAll(dec, m_payloads);
        ASSERT_EQ(m_reference.size(), m_payloads.size() * FRAME);
        m_nLost = LoudFrame();
    }

    // A frame in the middle of a syllable, loud itself and between loud neighbours, where a
    // loss is most audible.
    size_t LoudFrame() const {
        size_t nBest = 10;
        double dBest = 0;
        for (size_t k = 10; k + 3 < m_payloads.size(); ++k) {
            const double d = std::min({FrameRms(m_reference, k - 1), FrameRms(m_reference, k),
                                       FrameRms(m_reference, k + 1)});
            if (d > dBest) {
                dBest = d;
                nBest = k;
            }
        }
        return nBest;
    }

    static double FrameRms(const std::vector<int16_t>& pcm, size_t k) {
        return Rms(&pcm[k * FRAME], FRAME);
    }

    double MatchWithReference(const int16_t* pFrame) const {
        return Correlation(&m_reference[m_nLost * FRAME], pFrame, FRAME);
    }

    // Decodes payloads 0 .. m_nLost-1 into a fresh decoder.
    void DecodeUpToTheLoss(COpusVoiceDecoder& dec) const {
        ASSERT_EQ(dec.Open(), 0);
        for (size_t i = 0; i < m_nLost; ++i) {
            ASSERT_EQ(dec.Decode(m_payloads[i]), static_cast<int>(FRAME));
        }
    }

    Payload WithSequence(size_t nIndex, uint16_t nSequence) const {
        Payload payload = m_payloads[nIndex];
        payload[0] = static_cast<uint8_t>(nSequence >> 8);
        payload[1] = static_cast<uint8_t>(nSequence);
        return payload;
    }

    std::vector<int16_t> m_speech;
    std::vector<Payload> m_payloads;
    std::vector<int16_t> m_reference;  // every payload decoded
    size_t m_nLost = 0;                // the frame the tests lose
};

TEST_F(OpusLoss, SingleLossIsRecoveredFromTheNextPacketsFec) {
    COpusVoiceDecoder withFec, concealOnly;
    DecodeUpToTheLoss(withFec);
    DecodeUpToTheLoss(concealOnly);

    // Packet n+1 arrives right after n-1: frame n comes from its FEC data, then frame n+1.
    ASSERT_EQ(withFec.Decode(m_payloads[m_nLost + 1]), static_cast<int>(2 * FRAME));
    EXPECT_EQ(withFec.RecoveredFrames(), 1);
    EXPECT_EQ(withFec.ConcealedFrames(), 0);
    const double dFec = MatchWithReference(withFec.Pcm());

    // A playout clock that could not wait conceals frame n; n+1 then follows without a gap.
    ASSERT_EQ(concealOnly.Conceal(), static_cast<int>(FRAME));
    const double dPlc = MatchWithReference(concealOnly.Pcm());
    const double dPlcRms = Rms(concealOnly.Pcm(), FRAME);
    ASSERT_EQ(concealOnly.Decode(m_payloads[m_nLost + 1]), static_cast<int>(FRAME));
    EXPECT_EQ(concealOnly.RecoveredFrames(), 0);

    const double dReferenceRms = FrameRms(m_reference, m_nLost);
    std::printf("lost frame %zu: FEC correlation %.3f, concealment %.3f (rms %.0f of %.0f)\n",
                m_nLost, dFec, dPlc, dPlcRms, dReferenceRms);
    EXPECT_GT(dFec, 0.8);
    EXPECT_GT(dFec, dPlc + 0.1) << "FEC must do clearly better than concealment";
    EXPECT_GT(dPlcRms, 0.2 * dReferenceRms) << "concealment must not be silence";
}

TEST_F(OpusLoss, TwoLostFramesAreConcealedThenRecovered) {
    COpusVoiceDecoder dec;
    DecodeUpToTheLoss(dec);
    ASSERT_EQ(dec.Decode(m_payloads[m_nLost + 2]), static_cast<int>(3 * FRAME));
    EXPECT_EQ(dec.ConcealedFrames(), 1);
    EXPECT_EQ(dec.RecoveredFrames(), 1);
    const double dReferenceRms = FrameRms(m_reference, m_nLost);
    EXPECT_GT(Rms(dec.Pcm(), FRAME), 0.2 * dReferenceRms) << "concealed frame is silent";
    EXPECT_GT(Rms(dec.Pcm() + FRAME, FRAME), 0.2 * dReferenceRms) << "recovered frame is silent";
    int nPeak = 0;
    EXPECT_GT(dec.ToPlayback(0, nPeak), static_cast<int>(3 * 850)) << "all three frames play";
    EXPECT_GT(nPeak, 0);
}

// Every 10th packet lost over 3 s: the stream stays close to the lossless decode.
TEST_F(OpusLoss, TenPercentLossStaysCloseToTheLosslessDecode) {
    std::vector<bool> abDrop(m_payloads.size());
    for (size_t i = 5; i < abDrop.size(); i += 10) {
        abDrop[i] = true;
    }
    COpusVoiceDecoder dec;
    ASSERT_EQ(dec.Open(), 0);
    const std::vector<int16_t> decoded = DecodeAll(dec, m_payloads, abDrop);
    ASSERT_EQ(decoded.size(), m_reference.size()) << "every lost frame is filled";
    const double dCorrelation = Correlation(m_reference.data(), decoded.data(), decoded.size());
    std::printf("10%% loss: %d recovered, correlation with lossless %.3f\n", dec.RecoveredFrames(),
                dCorrelation);
    EXPECT_EQ(dec.RecoveredFrames(), static_cast<int>((abDrop.size() - 5 + 9) / 10));
    EXPECT_GT(dCorrelation, 0.9);
}

struct SequenceCase {
    const char* szName;
    int nStep;     // sequence number of the next payload minus the last one
    int nSamples;  // what Decode returns
    int nFilled;   // frames recovered or concealed before it
    bool bDropped;
};

const SequenceCase kSequenceCases[] = {
    {"Next", 1, 960, 0, false},
    {"OneLost", 2, 1920, 1, false},
    {"MostLostThatAreFilled", COpusVoiceDecoder::MAX_LOST_FRAMES + 1, 960 * 4, 3, false},
    {"LongGapIsANewStream", COpusVoiceDecoder::MAX_LOST_FRAMES + 2, 960, 0, false},
    {"Duplicate", 0, 0, 0, true},
    {"Late", -1, 0, 0, true},
    {"LatestStillLate", -COpusVoiceDecoder::MAX_LATE_FRAMES, 0, 0, true},
    {"FarBehindIsANewStream", -COpusVoiceDecoder::MAX_LATE_FRAMES - 1, 960, 0, false},
    {"HalfwayRoundIsANewStream", 32768, 960, 0, false},
};

class SequenceCases : public OpusLoss, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(SequenceCases, DecideWhatIsFilled) {
    const SequenceCase& c = GetParam();
    COpusVoiceDecoder dec;
    ASSERT_EQ(dec.Open(), 0);
    // Around the wrap of the 16-bit counter, so every case also crosses 65535 -> 0.
    const uint16_t nLast = 65534;
    ASSERT_EQ(dec.Decode(WithSequence(m_nLost - 1, nLast)), 960);
    const int nSamples = dec.Decode(WithSequence(m_nLost, static_cast<uint16_t>(nLast + c.nStep)));
    EXPECT_EQ(nSamples, c.nSamples);
    EXPECT_EQ(dec.RecoveredFrames() + dec.ConcealedFrames(), c.nFilled);
    EXPECT_EQ(dec.DroppedPayloads(), c.bDropped ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, SequenceCases, ::testing::ValuesIn(kSequenceCases),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST_F(OpusLoss, MalformedPayloadsAreDroppedWithoutDisturbingTheStream) {
    COpusVoiceDecoder dec;
    DecodeUpToTheLoss(dec);
    const uint16_t nNext = ParseSequence(m_payloads[m_nLost]);
    const uint8_t nHigh = static_cast<uint8_t>(nNext >> 8);
    const uint8_t nLow = static_cast<uint8_t>(nNext);
    const std::vector<Payload> bad = {
        {nHigh, nLow, 0, 0, 0},                          // shorter than a header
        {nHigh, nLow, 0, 0, 0, 0},                       // no frame
        {nHigh, nLow, 0, 0, 0, 0, 0x10, 1, 2, 3, 4, 5},  // a 40 ms SILK frame
        {nHigh, nLow, 0, 0, 0, 0, 0x0B},                 // code 3 without its frame count
        Payload(OPUS_MAX_PAYLOAD_SIZE + 1, 0x78),        // oversized
    };
    for (const Payload& payload : bad) {
        EXPECT_EQ(dec.Decode(payload), 0);
    }
    EXPECT_EQ(dec.DroppedPayloads(), static_cast<int>(bad.size()));
    // The good payload that follows decodes as if nothing had come in between.
    ASSERT_EQ(dec.Decode(m_payloads[m_nLost]), static_cast<int>(FRAME));
    EXPECT_EQ(dec.RecoveredFrames() + dec.ConcealedFrames(), 0);
    EXPECT_GT(MatchWithReference(dec.Pcm()), 0.999);
}

TEST(OpusDecoderState, NothingComesOutOfAClosedOrFreshDecoder) {
    COpusVoiceDecoder dec;
    const uint8_t abPayload[] = {0, 1, 0, 0, 0, 0, 0x78, 0};
    EXPECT_EQ(dec.Decode(abPayload), 0) << "closed";
    EXPECT_EQ(dec.Conceal(), 0) << "closed";
    ASSERT_EQ(dec.Open(), 0);
    EXPECT_EQ(dec.Conceal(), 0) << "nothing to conceal before the first payload";
    int nPeak = 1;
    EXPECT_EQ(dec.ToPlayback(0, nPeak), 0);
    EXPECT_EQ(nPeak, 0);
}

}  // namespace
