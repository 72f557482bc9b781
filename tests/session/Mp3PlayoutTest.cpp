// MP3 voice through a real session socket on 127.0.0.1 into the playout, pulled as the playback
// device pulls: the payloads are decoded where they are played and the listener hears the signal.

#include <algorithm>
#include <vector>

#include "CMp3Enc.h"
#include "Mp3TestSupport.h"
#include "SessionFixture.h"

namespace {

class Mp3PlayoutTest : public SessionTest {};

TEST_F(Mp3PlayoutTest, ReceivedVoiceIsDecodedAtPlayTimeAndPlays) {
    if (!CMp3Enc().IsLoaded()) {
        GTEST_SKIP() << "the MP3 encoder library is not at hand to make the voice";
    }
    const std::vector<int16_t> anSignal = MakeTestSignal(44100);
    const Payloads aPayloads = EncodeSignal(anSignal);
    ASSERT_GT(aPayloads.size(), 30u);
    m_ctx.m_bListen = true;
    m_ctx.m_nLinkTimer = 4;  // linked to the barrier, the configured remote

    constexpr int UNIT = CPlayoutBuffer::PCM_UNIT_FRAMES;
    std::vector<int16_t> anHeard;
    std::vector<int16_t> anPull(2 * UNIT);
    int nRealFrames = 0;
    auto pull = [&] {
        SPullInfo info;
        m_playout.Pull(anPull.data(), UNIT, &info);
        nRealFrames += info.nRealFrames;
        anHeard.insert(anHeard.end(), anPull.begin(), anPull.end());
    };
    for (const auto& abPayload : aPayloads) {
        Deliver(m_barrier, PKT_VOICE_MP3, abPayload);  // one datagram per encoder output
        pull();
    }
    // The playout runs a few units behind: play on until it has nothing left.
    for (int i = 0; i < 64; ++i) {
        pull();
    }

    const SPlayoutCounters c = m_playout.Counters(EPlayoutCodec::Pcm);
    EXPECT_EQ(m_playout.Pushed(), aPayloads.size());
    // Every MPEG frame the encoder made but the last (held back by the decoder) plays, each once.
    EXPECT_GE(c.nPlayed, 44100u / UNIT - 1);
    EXPECT_EQ(static_cast<uint64_t>(nRealFrames), c.nPlayed * UNIT);
    EXPECT_EQ(c.nDroppedLate + c.nDroppedOverflow, 0u);

    // What was played is the signal, in order.
    const auto itFirst =
        std::find_if(anHeard.begin(), anHeard.end(), [](int16_t n) { return n != 0; });
    ASSERT_NE(itFirst, anHeard.end()) << "nothing was heard";
    const std::vector<int16_t> anFromOnset(anHeard.begin() + ((itFirst - anHeard.begin()) & ~1),
                                           anHeard.end());
    int nLag = 0;
    const double fCorr = StereoCorrelation(anSignal, anFromOnset, 3000, nLag);
    EXPECT_GE(fCorr, 0.95) << "lag " << nLag;
}

}  // namespace
