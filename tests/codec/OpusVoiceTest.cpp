// The Opus voice mode end to end without a network: encoder -> payload -> parser -> decoder ->
// playback format, at both capture rates, with the bit rate and the waveform checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "OpusTestSupport.h"
#include "SpeechLike.h"

namespace {

constexpr double SECONDS = 3.0;
constexpr int MAX_LAG = 2400;  // 50 ms: the codec's and resampler's delays lie well within

TEST(OpusVoice, RoundTripAt48kHzKeepsTheWaveform) {
    const std::vector<int16_t> speech = SpeechLike(OPUS_VOICE_RATE, SECONDS);
    const std::vector<Payload> payloads = EncodeAll(speech, OPUS_VOICE_RATE);
    ASSERT_EQ(payloads.size(), speech.size() / OPUS_VOICE_FRAME_SAMPLES);

    size_t nBytes = 0;
    for (size_t i = 0; i < payloads.size(); ++i) {
        SOpusPayload parsed;
        ASSERT_TRUE(ParseOpusPayload(payloads[i], parsed));
        EXPECT_EQ(parsed.nSequence,
                  static_cast<uint16_t>(ParseSequence(payloads[0]) + static_cast<uint16_t>(i)));
        EXPECT_EQ(parsed.nTimestamp, i * OPUS_VOICE_FRAME_SAMPLES);
        nBytes += payloads[i].size();
    }
    const double dKbps = nBytes * 8.0 / SECONDS / 1000.0;
    std::printf("payload bit rate %.1f kbit/s (%zu payloads, %.1f bytes each)\n", dKbps,
                payloads.size(), static_cast<double>(nBytes) / payloads.size());
    EXPECT_GT(dKbps, 15.0);
    EXPECT_LT(dKbps, 40.0);

    COpusVoiceDecoder dec;
    ASSERT_EQ(dec.Open(), 0);
    const std::vector<int16_t> decoded = DecodeAll(dec, payloads);
    ASSERT_EQ(decoded.size(), payloads.size() * OPUS_VOICE_FRAME_SAMPLES);
    int nLag = 0;
    const double dCorrelation = BestCorrelation(speech, decoded, MAX_LAG, nLag);
    std::printf("48 kHz round trip: correlation %.3f at a delay of %d samples\n", dCorrelation,
                nLag);
    EXPECT_GT(dCorrelation, 0.9);
    EXPECT_EQ(dec.ConcealedFrames() + dec.RecoveredFrames() + dec.DroppedPayloads(), 0);
}

TEST(OpusVoice, CaptureAt22050HzIsResampledTo48kHz) {
    const std::vector<int16_t> speech22 = SpeechLike(22050, SECONDS);
    const std::vector<Payload> payloads = EncodeAll(speech22, 22050);
    // 3 s at 48 kHz is 150 frames; the resampler may hold back a few samples of the last one.
    ASSERT_GE(payloads.size(), 149u);
    ASSERT_LE(payloads.size(), 150u);

    COpusVoiceDecoder dec;
    ASSERT_EQ(dec.Open(), 0);
    const std::vector<int16_t> decoded = DecodeAll(dec, payloads);
    const std::vector<int16_t> speech48 = SpeechLike(OPUS_VOICE_RATE, SECONDS);
    int nLag = 0;
    const double dCorrelation = BestCorrelation(speech48, decoded, MAX_LAG, nLag);
    std::printf("22050 Hz capture: correlation %.3f at a delay of %d samples\n", dCorrelation,
                nLag);
    EXPECT_GT(dCorrelation, 0.85);
}

// Capture buffers of any size give the same frames: one sample at a time, odd sizes, and a
// buffer that is larger than a frame.
TEST(OpusVoice, ChunkSizeDoesNotChangeTheFrames) {
    const std::vector<int16_t> speech = SpeechLike(OPUS_VOICE_RATE, 0.5);
    const std::vector<Payload> reference = EncodeAll(speech, OPUS_VOICE_RATE, 960);
    for (int nChunk : {1, 333, 2000}) {
        const std::vector<Payload> payloads = EncodeAll(speech, OPUS_VOICE_RATE, nChunk);
        ASSERT_EQ(payloads.size(), reference.size()) << nChunk;
        for (size_t i = 0; i < payloads.size(); ++i) {
            // Sequence numbers start at random; everything after them must be identical.
            EXPECT_TRUE(std::equal(payloads[i].begin() + 2, payloads[i].end(),
                                   reference[i].begin() + 2, reference[i].end()))
                << "chunk " << nChunk << " frame " << i;
        }
    }
    const std::vector<int16_t> speech22 = SpeechLike(22050, 0.5);
    for (int nChunk : {1, 256, 4000}) {
        EXPECT_GE(EncodeAll(speech22, 22050, nChunk).size(), 24u) << nChunk;
    }
}

TEST(OpusVoice, EncoderRefusesOtherRatesAndSmallBuffers) {
    COpusVoiceEncoder enc;
    EXPECT_EQ(enc.Open(44100), -1);
    EXPECT_FALSE(enc.IsOpen());
    int16_t anSamples[OPUS_VOICE_FRAME_SAMPLES] = {};
    EXPECT_EQ(enc.Feed(anSamples, OPUS_VOICE_FRAME_SAMPLES), 0) << "closed";

    ASSERT_EQ(enc.Open(OPUS_VOICE_RATE), 0);
    uint8_t abPayload[OPUS_MAX_PAYLOAD_SIZE];
    EXPECT_EQ(enc.EncodePayload(abPayload, sizeof abPayload), 0) << "no frame yet";
    EXPECT_EQ(enc.Feed(anSamples, OPUS_VOICE_FRAME_SAMPLES + 5), OPUS_VOICE_FRAME_SAMPLES);
    EXPECT_EQ(enc.Feed(anSamples, 5), 0) << "a full frame waits";
    EXPECT_EQ(enc.EncodePayload(abPayload, OPUS_PAYLOAD_HEADER_SIZE), -1);
    EXPECT_TRUE(enc.HasFrame()) << "a refused buffer keeps the frame";
    EXPECT_GT(enc.EncodePayload(abPayload, sizeof abPayload), OPUS_PAYLOAD_HEADER_SIZE);
    EXPECT_FALSE(enc.HasFrame());
}

// The playback side: 44100 Hz stereo with equal channels, 882 frames per 20 ms on average,
// scaled by the speaker gain with its peak reported.
TEST(OpusVoice, PlaybackIs44100HzStereoWithGain) {
    const std::vector<int16_t> speech = SpeechLike(OPUS_VOICE_RATE, 1.0);
    const std::vector<Payload> payloads = EncodeAll(speech, OPUS_VOICE_RATE);
    COpusVoiceDecoder loud, quiet;
    ASSERT_EQ(loud.Open(), 0);
    ASSERT_EQ(quiet.Open(), 0);
    size_t nFrames = 0;
    for (const Payload& payload : payloads) {
        ASSERT_EQ(loud.Decode(payload), OPUS_VOICE_FRAME_SAMPLES);
        ASSERT_EQ(quiet.Decode(payload), OPUS_VOICE_FRAME_SAMPLES);
        int nLoudPeak = 0, nQuietPeak = 0;
        const int n = loud.ToPlayback(0, nLoudPeak);
        ASSERT_EQ(quiet.ToPlayback(-6, nQuietPeak), n);
        ASSERT_GT(n, 800);
        ASSERT_LT(n, 960);
        int nMax = 0;
        for (int i = 0; i < n; ++i) {
            const int16_t* pFrame = loud.PlaybackBuffer() + 2 * i;
            ASSERT_EQ(pFrame[0], pFrame[1]) << "frame " << i;
            nMax = std::max(nMax, std::abs(static_cast<int>(pFrame[0])));
            // The volume stage at -6 dB: a factor of 10^(-6/20), truncated toward zero.
            ASSERT_EQ(quiet.PlaybackBuffer()[2 * i],
                      static_cast<int16_t>(std::trunc(pFrame[0] * std::pow(10.0, -0.3))));
        }
        EXPECT_EQ(nLoudPeak, nMax);
        EXPECT_EQ(loud.ToPlayback(0, nLoudPeak), 0) << "each decode is played once";
        nFrames += static_cast<size_t>(n);
    }
    const size_t nExpected = payloads.size() * 882;
    EXPECT_NEAR(static_cast<double>(nFrames), static_cast<double>(nExpected), 40.0);
}

}  // namespace
