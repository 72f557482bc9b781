/*
 * Drives the capture path of ONAIR by handing sample buffers straight to OnCapturedBlock, with no
 * device opened, and reads what came out: voice datagrams at a UDP peer set as the remote host,
 * and microphone levels in the fake window. The fixture takes the floor for on-air before each
 * test. Each test then sets the link timer, server mode or a roster slot to pick whether a block
 * is sent, refused or only encoded.
 */
#include <algorithm>
#include <vector>

#include "AdpcmCodec.h"
#include "CMp3Enc.h"
#include "CVoiceCapture.h"
#include "OnAir.h"
#include "SessionFixture.h"
#include "VoiceSendPath.h"
#include "WaveAudio.h"

namespace {

// The capture thread's side of ONAIR, driven directly: no device is opened.
class VoiceSendPathTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Points the configured host at m_remote, so that voice sent to the host arrives at a peer
        // the test can drain.
        m_socket.SetRemote("127.0.0.1", m_remote.Port());
        ASSERT_TRUE(TakeFloorForOnAir(m_ctx));
        m_ctx.m_bOnAir = true;
    }
    void TearDown() override {
        // The MP3 test points m_pEncoder at an encoder on its own stack, so the pointer is cleared
        // before the fixture is torn down.
        m_ctx.m_pEncoder = nullptr;
        SessionTest::TearDown();
    }
    void Capture(const std::vector<int16_t>& samples) {
        // The length is in bytes, two per 16-bit sample.
        OnCapturedBlock(m_ctx, m_capture, samples.data(), static_cast<int>(samples.size() * 2));
    }

    CVoiceCapture m_capture{m_ctx, NullWaveBackend()};
    CUdpPeer m_remote;
};

// A square wave with a period of 16 samples: 8 at +nAmplitude, then 8 at -nAmplitude, so every
// block's peak is nAmplitude.
std::vector<int16_t> Tone(size_t n, int nAmplitude) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<int16_t>((i % 16 < 8) ? nAmplitude : -nAmplitude);
    }
    return s;
}

TEST_F(VoiceSendPathTest, LinkedClientSendsOneBlockPerBufferCarryingTheEncoderState) {
    // A nonzero link timer is what lets a client send; a value of 0 means unlinked.
    m_ctx.m_nLinkTimer = LINK_TTL;
    const auto samples = Tone(256, 3000);
    Capture(samples);
    Capture(samples);
    auto voice = OfType(m_remote.Drain(), PKT_VOICE_ADPCM);
    ASSERT_EQ(voice.size(), 2u);
    const auto first = Payload(voice[0]);
    const auto second = Payload(voice[1]);
    // 132 bytes hold 256 samples at four bits each (128 bytes) after a header, whose first three
    // bytes are checked here.
    ASSERT_EQ(first.size(), 132u);
    EXPECT_EQ(first[0], 0);  // the first block starts from the fresh state
    EXPECT_EQ(first[2], 0);
    // The second block's header holds the state the first one left.
    int16_t nPredictor = 0;
    int nIndex = 0;
    uint8_t abBlock[ADPCM_BLOCK_SIZE];
    std::vector<int16_t> gained = samples;  // slider at 24: 0 dB
    // Encoding the same samples from a fresh state gives the predictor and index that the first
    // block leaves behind.
    AdpcmEncode(abBlock, gained.data(), 256, nPredictor, nIndex);
    // The predictor is stored little-endian, low byte first.
    EXPECT_EQ(second[0] | (second[1] << 8), static_cast<uint16_t>(nPredictor));
    EXPECT_EQ(second[2], nIndex);
    // Sending a block renews the operator's hold on the floor.
    EXPECT_EQ(m_ctx.m_Floor.Timer(), FLOOR_HOLD);
    // One meter value per block, equal to the block's peak of 3000.
    EXPECT_EQ(m_wnd.Meter(ELevel::Microphone), (std::vector<int>{3000, 3000}));
}

TEST_F(VoiceSendPathTest, UnlinkedClientAndEmptyServerEncodeButSendNothing) {
    // Neither of these two blocks goes out, yet each one still updates the meter.
    Capture(Tone(256, 1000));    // client, link timer 0
    m_ctx.m_bServerMode = true;  // server, no roster slot in use
    Capture(Tone(256, 1000));
    EXPECT_TRUE(m_remote.Drain(150).empty());
    EXPECT_EQ(m_wnd.Meter(ELevel::Microphone).size(), 2u);

    m_ctx.m_bServerMode = false;  // the encoder advanced all the same
    m_ctx.m_nLinkTimer = LINK_TTL;
    Capture(Tone(256, 1000));
    auto voice = OfType(m_remote.Drain(), PKT_VOICE_ADPCM);
    ASSERT_EQ(voice.size(), 1u);
    // A nonzero index in the first block sent shows that it carries the state left by the two
    // blocks that were never sent.
    EXPECT_NE(Payload(voice[0])[2], 0);
}

TEST_F(VoiceSendPathTest, ChannelTakenByAClientSwitchesOnAirOffAndDropsTheBuffer) {
    m_ctx.m_bServerMode = true;
    // The hello gives m_remote a roster slot, and the test then expects that slot to be 0.
    Hello(m_remote, "B");
    // Two ticks let the operator's hold run out, so slot 0 can take the channel.
    TickFloorTimer(m_ctx);
    TickFloorTimer(m_ctx);
    ASSERT_TRUE(TryTakeFloorForSender(m_ctx, 0));
    // Once the floor is lost, the block is dropped before metering or sending, and on-air is
    // switched off.
    Capture(Tone(256, 1000));
    EXPECT_FALSE(m_ctx.m_bOnAir.load());
    EXPECT_TRUE(OfType(m_remote.Drain(150), PKT_VOICE_ADPCM).empty());
    EXPECT_TRUE(m_wnd.Meter(ELevel::Microphone).empty());
}

TEST_F(VoiceSendPathTest, ShortBufferIsPaddedWithSilenceAndEmptyOneIgnored) {
    m_ctx.m_nLinkTimer = LINK_TTL;
    const auto loud = Tone(256, 20000);
    Capture(loud);
    // A buffer returned early by a stop: only 10 samples were recorded into it this time.
    std::vector<int16_t> stale = Tone(256, 20000);
    std::fill(stale.begin(), stale.begin() + 10, 100);
    // 20 bytes are 10 samples; the meter reads 100, not the stale 20000 behind them, so only the
    // recorded samples count and the rest is silence.
    OnCapturedBlock(m_ctx, m_capture, stale.data(), 20);
    // A zero-length buffer adds no meter value and no packet, so only two blocks go out.
    OnCapturedBlock(m_ctx, m_capture, stale.data(), 0);
    EXPECT_EQ(m_wnd.Meter(ELevel::Microphone), (std::vector<int>{20000, 100}));
    EXPECT_EQ(OfType(m_remote.Drain(), PKT_VOICE_ADPCM).size(), 2u);
}

// The microphone meter shows what is sent: with the cleaning on, an input driven into clipping by
// the volume stage leaves the limiter below full scale; off, the capture goes out as it was.
TEST_F(VoiceSendPathTest, MeterShowsTheCleanedBlockAndOffLeavesTheCaptureAlone) {
    struct SCase {
        bool bClean;
        bool bExpectOpen;
        int nMaxPeak;
        int nMinPeak;
    };
    // On: the cleaner opens and keeps peaks at or below 29204 while the last one stays at least
    // 1000. Off: 3000 at +24 dB, about ×15.85 or 47,550, clips, so each peak reads 32768.
    for (const SCase& c : {SCase{true, true, 29204, 1000}, SCase{false, false, 32768, 32768}}) {
        SCOPED_TRACE(c.bClean ? "cleaning on" : "cleaning off");
        const size_t nBefore = m_wnd.Meter(ELevel::Microphone).size();
        m_ctx.m_bCleanCapture = c.bClean;
        ASSERT_EQ(OpenCaptureClean(m_ctx, ADPCM_CAPTURE_RATE, 1, ADPCM_BLOCK_SAMPLES), 0);
        EXPECT_EQ(m_ctx.m_Send.captureClean.IsOpen(), c.bExpectOpen);
        m_ctx.m_nMicVolume = 0;  // +24 dB: 3000 clips
        m_ctx.m_nLinkTimer = LINK_TTL;
        for (int i = 0; i < 20; ++i) {
            Capture(Tone(256, 3000));
        }
        std::vector<int> anPeaks = m_wnd.Meter(ELevel::Microphone);
        ASSERT_EQ(anPeaks.size(), nBefore + 20) << "one meter update per block";
        // The meter history builds up across both cases, so the first case's entries are cut off
        // before checking.
        anPeaks.erase(anPeaks.begin(), anPeaks.begin() + static_cast<long>(nBefore));
        EXPECT_LE(*std::max_element(anPeaks.begin(), anPeaks.end()), c.nMaxPeak);
        EXPECT_GE(anPeaks.back(), c.nMinPeak);
        EXPECT_EQ(OfType(m_remote.Drain(), PKT_VOICE_ADPCM).size(), 20u) << "no block held back";
    }
}

TEST_F(VoiceSendPathTest, Mp3BlocksGoThroughTheEncoderAndMeterBothChannels) {
    CMp3Enc encoder(TALVANE_GOGO_PATH);
    m_ctx.m_pEncoder = &encoder;
    ASSERT_EQ(OpenVoiceEncoder(m_ctx, CMp3Enc::DEFAULT_KBPS), 0);
    m_capture.m_bMp3 = true;
    m_ctx.m_nLinkTimer = LINK_TTL;
    // 2304 interleaved samples make 1152 stereo frames; only the right channel (odd index) carries
    // the 7000 wave, and the left stays silent.
    std::vector<int16_t> stereo(2304, 0);
    for (size_t i = 0; i < stereo.size(); i += 2) {
        stereo[i + 1] = static_cast<int16_t>((i % 64 < 32) ? 7000 : -7000);  // right channel only
    }
    // Several buffers are fed in, and the test only requires that at least one non-empty MP3
    // packet come out.
    for (int i = 0; i < 6; ++i) {
        Capture(stereo);
    }
    // The first level is 7000 although the left channel is silent, so the meter takes both
    // channels into account.
    EXPECT_EQ(m_wnd.Meter(ELevel::Microphone).front(), 7000);
    auto mp3 = OfType(m_remote.Drain(), PKT_VOICE_MP3);
    ASSERT_FALSE(mp3.empty());
    for (const auto& d : mp3) {
        EXPECT_GT(Payload(d).size(), 0u);
    }
    // The encoder is closed here while it is still in scope; TearDown clears the context's pointer
    // to it.
    encoder.Close();
}

}  // namespace
