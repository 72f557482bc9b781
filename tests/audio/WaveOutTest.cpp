/*
 * Tests CWaveOut against the test backend. Playback hands no buffers to the device: the
 * constructor opens it and registers itself as the pull source, and the fixture's Play imitates
 * one audio callback through PullFrames. Written data waits in a bounded queue of blocks of at
 * most 8192 bytes and is read out in whole frames. Once it is empty, an attached pull source fills
 * the rest. The tests cover queue limits, splitting, byte-exact order, a concurrent writer, bad
 * input, teardown order and a failed open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CWaveOut.h"
#include "StdoutCapture.h"
#include "TestWaveBackend.h"

namespace {

constexpr int FRAME_BYTES = 4;  // 16-bit stereo

// The seed shifts every byte, so blocks written one after another differ and misplaced or repeated
// bytes fail the comparisons.
std::vector<char> Pattern(size_t nBytes, int nSeed = 0) {
    std::vector<char> a(nBytes);
    for (size_t i = 0; i < nBytes; ++i) {
        a[i] = static_cast<char>(i * 7 + i / 251 + static_cast<size_t>(nSeed) * 13);
    }
    return a;
}

// A playout buffer stand-in: frames whose every sample is its value.
class CConstantSource : public IWavePullSource {
public:
    explicit CConstantSource(int16_t nValue) : m_nValue(nValue) {}
    // Fills nFrames×2 samples (stereo) and counts each call.
    int Pull(int16_t* pOut, int nFrames) override {
        std::fill(pOut, pOut + nFrames * 2, m_nValue);
        m_nPulls.fetch_add(1);
        return nFrames;
    }
    int Pulls() const { return m_nPulls.load(); }

private:
    const int16_t m_nValue;
    std::atomic<int> m_nPulls{0};
};

class WaveOutTest : public ::testing::Test {
protected:
    // CWaveOut opens its device in the constructor, so exactly one device exists afterwards.
    void SetUp() override {
        m_pOut = std::make_unique<CWaveOut>(2, 44100, 16, m_backend);
        ASSERT_EQ(m_backend.DeviceCount(), 1u);
    }
    CTestWaveDevice& Device() { return m_backend.Device(0); }
    // One audio callback of nFrames; the bytes it played.
    std::string Play(int nFrames, int* pnPulled = nullptr) {
        // The output is prefilled with -1, and only the first n pulled frames, n×4 bytes, are
        // returned.
        std::vector<int16_t> a(static_cast<size_t>(nFrames) * 2, -1);
        const int n = Device().PullFrames(a.data(), nFrames);
        if (pnPulled != nullptr) {
            *pnPulled = n;
        }
        return std::string(reinterpret_cast<const char*>(a.data()),
                           static_cast<size_t>(n) * FRAME_BYTES);
    }

    CTestWaveBackend m_backend;
    std::unique_ptr<CWaveOut> m_pOut;
};

// The only event is the pull source registration: no prepare or add ever reaches the device.
TEST_F(WaveOutTest, OpensTheDeviceInThePlaybackFormatAndPlaysByPulling) {
    const SWaveFormat wfx = Device().Format();
    EXPECT_EQ(wfx.nChannels, 2);
    EXPECT_EQ(wfx.nSamplesPerSec, 44100u);
    EXPECT_EQ(wfx.nBitsPerSample, 16);
    EXPECT_EQ(wfx.nBlockAlign, 4);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 176400u);
    const std::vector<std::string> aExpected = {"pull source"};
    EXPECT_EQ(Device().Events(), aExpected) << "no buffer is ever handed to the device";
}

// 2048 bytes are 512 frames. Nine blocks are accepted and the tenth returns 0. After Play(511),
// one frame of the first block remains and it still counts as waiting; Play(1) finishes it,
// freeing a place. Written counts pieces: 9, then 10.
TEST_F(WaveOutTest, NineBlocksMayWaitTheTenthIsDropped) {
    const std::vector<char> block = Pattern(2048);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(m_pOut->Write(block.data(), 2048), 2048);
    }
    EXPECT_EQ(m_pOut->Queued(), 8);
    EXPECT_EQ(m_pOut->Write(block.data(), 2048), 2048) << "8 waiting still admits one more";
    EXPECT_EQ(m_pOut->Queued(), 9);
    EXPECT_EQ(m_pOut->Write(block.data(), 2048), 0) << "9 waiting: dropped";
    EXPECT_EQ(m_pOut->Written(), 9u);

    Play(511);
    EXPECT_EQ(m_pOut->Write(block.data(), 2048), 0) << "a block not yet played to its end waits";
    Play(1);
    EXPECT_EQ(m_pOut->Queued(), 8);
    EXPECT_EQ(m_pOut->Write(block.data(), 2048), 2048) << "room again once a block was played";
    EXPECT_EQ(m_pOut->Written(), 10u);
}

// 8193 splits into 8192+1, and the 1-byte piece holds no whole frame, so 2048 frames play. 20000
// splits into 8192+8192+3616, giving 2048+2048+904=5000 frames. Play(6000) drains each case, and
// Queued 0 shows sub-frame pieces are dropped when reached.
TEST_F(WaveOutTest, BlocksArePlayedByteExactInPiecesOfAtMost8192Bytes) {
    struct SCase {
        int nBytes;
        uint32_t nPieces;
        int nFramesPlayed;  // a piece's partial frame is not played
    };
    const SCase aCases[] = {
        {8192, 1, 2048}, {8193, 2, 2048}, {20000, 3, 5000}, {1, 1, 0}, {2048, 1, 512},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.nBytes);
        const uint32_t nFirst = m_pOut->Written();
        const std::vector<char> data = Pattern(static_cast<size_t>(c.nBytes), c.nBytes);
        ASSERT_EQ(m_pOut->Write(data.data(), c.nBytes), c.nBytes);
        EXPECT_EQ(m_pOut->Written() - nFirst, c.nPieces);
        int nPulled = 0;
        const std::string played = Play(6000, &nPulled);
        EXPECT_EQ(nPulled, c.nFramesPlayed);
        EXPECT_EQ(played, std::string(data.data(), static_cast<size_t>(nPulled) * FRAME_BYTES));
        EXPECT_EQ(m_pOut->Queued(), 0);
    }
}

// With 8 blocks waiting, only the first 8192-byte piece fits; the remaining 11808 bytes are
// dropped, and Write returns what it accepted.
TEST_F(WaveOutTest, TailOfALongBlockIsDroppedWhenTheQueueFillsUp) {
    const std::vector<char> data = Pattern(20000);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(m_pOut->Write(data.data(), 100), 100);
    }
    EXPECT_EQ(m_pOut->Write(data.data(), 20000), 8192);
    EXPECT_EQ(m_pOut->Queued(), 9);
}

// The 2048 written bytes give 512 frames, and the source supplies the other 488 of 1000. Once
// detached, the source is not called again and Play returns 0.
TEST_F(WaveOutTest, WrittenFramesComeFirstThenThePullSourceThenNothing) {
    const std::vector<char> block = Pattern(2048);
    ASSERT_EQ(m_pOut->Write(block.data(), 2048), 2048);
    CConstantSource source(77);
    ASSERT_EQ(m_pOut->SetPullSource(&source), WAVE_OK);
    int nPulled = 0;
    const std::string played = Play(1000, &nPulled);
    EXPECT_EQ(nPulled, 1000);
    EXPECT_EQ(played.substr(0, 2048), std::string(block.begin(), block.end()));
    std::vector<int16_t> aRest(488 * 2, 77);
    EXPECT_EQ(played.substr(2048), std::string(reinterpret_cast<const char*>(aRest.data()),
                                               aRest.size() * sizeof(int16_t)));

    ASSERT_EQ(m_pOut->SetPullSource(nullptr), WAVE_OK);
    const int nPullsBefore = source.Pulls();
    Play(1000, &nPulled);
    EXPECT_EQ(nPulled, 0) << "nothing written, no source: the device plays silence";
    EXPECT_EQ(source.Pulls(), nPullsBefore);
}

// A different seed per block, each block played whole before the next write, means a slot reused
// with stale bytes fails the comparison.
TEST_F(WaveOutTest, SlotsComeRoundAgainWithoutMixingTheirBytes) {
    for (int i = 0; i < 3 * CWaveOut::BUFFER_COUNT; ++i) {
        const std::vector<char> block = Pattern(2048, i);
        ASSERT_EQ(m_pOut->Write(block.data(), 2048), 2048);
        ASSERT_EQ(Play(512), std::string(block.begin(), block.end())) << "block " << i;
    }
}

// The writer and the audio thread run at once, as in the program: every accepted byte is played
// once, in order, and nothing else is.
TEST_F(WaveOutTest, AWriterAndTheAudioThreadTogetherLoseAndMixNothing) {
    // Only accepted blocks are appended to written. The reader loops until the writer is done and
    // the queue is empty, so comparing the full strings checks order, loss and duplication.
    constexpr int BLOCKS = 3000;
    std::atomic<bool> bWriting{true};
    std::string written;
    written.reserve(static_cast<size_t>(BLOCKS) * 2048);
    std::thread writer([&] {
        for (int i = 0; i < BLOCKS; ++i) {
            const std::vector<char> block = Pattern(2048, i);
            if (m_pOut->Write(block.data(), 2048) == 2048) {
                written.append(block.begin(), block.end());
            }
            if (i % 8 == 0) {
                std::this_thread::yield();
            }
        }
        bWriting.store(false);
    });
    std::string played;
    played.reserve(written.capacity());
    while (bWriting.load() || m_pOut->Queued() > 0) {
        played += Play(300);
    }
    writer.join();
    ASSERT_GT(written.size(), 0u);
    EXPECT_EQ(played.size(), written.size());
    EXPECT_TRUE(played == written) << "played bytes differ from the accepted ones";
}

// A zero length, a null pointer and a negative length are all refused with 0 and leave both
// counters at 0.
TEST_F(WaveOutTest, ZeroBytesOrNoDataIsHarmless) {
    const char b = 0;
    EXPECT_EQ(m_pOut->Write(&b, 0), 0);
    EXPECT_EQ(m_pOut->Write(nullptr, 100), 0);
    EXPECT_EQ(m_pOut->Write(&b, -5), 0);
    EXPECT_EQ(m_pOut->Written(), 0u);
    EXPECT_EQ(m_pOut->Queued(), 0);
}

// Destroying the object with 5 blocks waiting detaches the pull source before the close. There is
// no reset, because the device holds no buffers.
TEST_F(WaveOutTest, TeardownDetachesItselfBeforeTheCloseWithBlocksStillWaiting) {
    const std::vector<char> block = Pattern(2048);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(m_pOut->Write(block.data(), 2048), 2048);
    }
    m_pOut.reset();
    const std::vector<std::string> aExpected = {"pull source", "no pull source", "close"};
    EXPECT_EQ(Device().Events(), aExpected);
    EXPECT_TRUE(Device().IsClosed());
    EXPECT_EQ(Device().CallsAfterClose(), 0);
}

// The capture starts before construction, and CountLines runs after destruction, so all output is
// counted. The failed open's code appears in the log line once across 500 dropped writes.
TEST(WaveOutNoDevice, WritesAreDroppedAndLoggedOnceNotPerBlock) {
    CTestWaveBackend backend;
    backend.FailOpen(WAVE_ERR_NODEVICE);
    CStdoutCapture capture;
    {
        CWaveOut out(2, 44100, 16, backend);
        EXPECT_EQ(out.OpenResult(), WAVE_ERR_NODEVICE);
        EXPECT_EQ(out.PendingFrames(), -1);
        const std::vector<char> block(2048, 1);
        for (int i = 0; i < 500; ++i) {
            EXPECT_EQ(out.Write(block.data(), 2048), 0);
        }
        EXPECT_EQ(out.Written(), 0u);
        EXPECT_EQ(out.Queued(), 0);
    }
    EXPECT_EQ(capture.CountLines("waveOutWrite()に失敗(5)"), 1);
}

}  // namespace
