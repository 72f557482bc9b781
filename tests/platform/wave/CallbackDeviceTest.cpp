// The callback-driven playback device against a stream the test drives itself: the test's
// thread plays the audio callback, so periods, pull sources and a change of source racing the
// callback can be set up exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "MessageQueue.h"
#include "WaveCallbackDevice.h"

namespace {

// Its Start hands the device out through the shared pointer so the test can call Render itself,
// and Now reads the clock the test sets.
class CManualStream : public ICallbackStream {
public:
    CManualStream(std::atomic<CCallbackWaveDevice*>& pDevice, std::atomic<double>& fNow)
        : m_pDevice(pDevice), m_fNow(fNow) {}
    int Start(CCallbackWaveDevice& device, int64_t& nFirstSampleNs) override {
        // SetUp asserts this pointer is set once the open returns, so Start runs during
        // OpenCallbackWaveDevice.
        m_pDevice = &device;
        nFirstSampleNs = 0;
        return WAVE_OK;
    }
    void Stop() override {}
    double Now() const override { return m_fNow; }
    int LatencyUs() const override { return 0; }

private:
    std::atomic<CCallbackWaveDevice*>& m_pDevice;
    std::atomic<double>& m_fNow;
};

// A pull source that always has 3 frames of the value 7.
class CRampSource : public IWavePullSource {
public:
    int Pull(int16_t* pOut, int nFrames) override {
        // Asked for more than 3 frames it returns 3, and the device fills the rest of the period
        // with silence.
        const int n = nFrames < 3 ? nFrames : 3;
        // Two interleaved channels, so n frames are 2n samples.
        for (int i = 0; i < n * 2; ++i) {
            pOut[i] = 7;
        }
        return n;
    }
};

class CallbackDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            OpenCallbackWaveDevice(MakePcmFormat(2, 44100, 16), &m_queue,
                                   std::make_unique<CManualStream>(m_pRender, m_fNow), &m_pDevice),
            WAVE_OK);
        ASSERT_NE(m_pRender.load(), nullptr);
        SMessage msg;
        // The open posts MM_WOM_OPEN; Peek takes it, leaving the queue empty for the test.
        ASSERT_TRUE(m_queue.Peek(msg));
        ASSERT_EQ(msg.nMsg, MM_WOM_OPEN);
    }
    void TearDown() override {
        if (m_pDevice != nullptr) {
            WaveClose(m_pDevice);
        }
    }
    std::vector<int16_t> Render(int nFrames) {
        // Filled with -1 so any sample the device failed to write stands out against the expected
        // 0s and 7s.
        std::vector<int16_t> out(static_cast<size_t>(nFrames) * 2, -1);
        m_pRender.load()->Render(out.data(), nFrames, SRenderTime{});
        return out;
    }
    CMessageQueue m_queue;
    std::atomic<CCallbackWaveDevice*> m_pRender{nullptr};
    std::atomic<double> m_fNow{0};  // the stream's clock; Render's periods are heard at 0
    IWaveDevice* m_pDevice = nullptr;
};

TEST_F(CallbackDeviceTest, PeriodsTakeThePullSourceThenSilence) {
    CRampSource ramp;
    EXPECT_EQ(Render(2), std::vector<int16_t>(4, 0)) << "no source yet: silence";
    ASSERT_EQ(WaveSetPullSource(m_pDevice, &ramp), WAVE_OK);
    const std::vector<int16_t> second = Render(5);  // 3 pulled, 2 silent
    const std::vector<int16_t> want = {7, 7, 7, 7, 7, 7, 0, 0, 0, 0};
    EXPECT_EQ(second, want);
    // None of the 3 pulled frames has played while the clock reads 0; at 1.0 all lie behind it.
    EXPECT_EQ(WavePendingFrames(m_pDevice), 3) << "the 3 pulled are heard from time 0 on";
    m_fNow = 1.0;
    EXPECT_EQ(WavePendingFrames(m_pDevice), 0);
    ASSERT_EQ(WaveSetPullSource(m_pDevice, nullptr), WAVE_OK);
    EXPECT_EQ(Render(2), std::vector<int16_t>(4, 0));

    SWavePlayoutStats stats;
    ASSERT_EQ(WaveGetStats(m_pDevice, stats), WAVE_OK);
    // Three periods: 3 audio frames from the second, silent frames 2 + 2 + 2 = 6, and only the
    // second period ran dry, its source giving 3 of 5.
    EXPECT_EQ(stats.nPeriods, 3u);
    EXPECT_EQ(stats.nAudioFrames, 3u);
    EXPECT_EQ(stats.nSilentFrames, 6u);
    EXPECT_EQ(stats.nRunDry, 1u);
}

TEST_F(CallbackDeviceTest, PlaybackTakesNoBuffers) {
    std::vector<int16_t> data(8, 1);
    SWaveHdr hdr;
    hdr.pData = reinterpret_cast<char*>(data.data());
    hdr.nBufferLength = 16;
    // This device plays only from a pull source, so buffer calls are refused and the header's
    // flags stay as they were.
    EXPECT_EQ(WavePrepare(m_pDevice, &hdr), WAVE_ERR_NOTSUPPORTED);
    EXPECT_EQ(WaveAdd(m_pDevice, &hdr), WAVE_ERR_NOTSUPPORTED);
    EXPECT_EQ(hdr.nFlags, 0u) << "the device never took the header";
    EXPECT_EQ(WaveReset(m_pDevice), WAVE_OK);
}

// A source counting its pulls, which fails the test if pulled after it was let go.
class CGuardedSource : public IWavePullSource {
public:
    int Pull(int16_t* pOut, int nFrames) override {
        EXPECT_TRUE(m_bAttached.load()) << "pulled after the device let go of it";
        m_nPulls.fetch_add(1);
        std::fill(pOut, pOut + nFrames * 2, int16_t{3});
        return nFrames;
    }
    std::atomic<bool> m_bAttached{false};
    std::atomic<int> m_nPulls{0};
};

// Polls every 100 µs and gives up after 10 s, so a callback that never pulls fails instead of
// hanging the test.
bool WaitForPulls(const CGuardedSource& source) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (source.m_nPulls.load() == 0) {
        if (std::chrono::steady_clock::now() > tEnd) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The owner may destroy a source as soon as the device let go of it, while the callback runs.
TEST_F(CallbackDeviceTest, ChangingTheSourceRacingTheCallbackNeverPullsTheOldOne) {
    struct SCallbackThread {
        std::atomic<bool> bStop{false};
        std::thread thread;
        // Stopping and joining in the destructor ends the thread even when an ASSERT leaves the
        // test early, so it never renders into a closed device.
        ~SCallbackThread() {
            bStop = true;
            thread.join();
        }
    } callback;
    callback.thread = std::thread([&] {
        std::vector<int16_t> out(64 * 2);
        while (!callback.bStop) {
            m_pRender.load()->Render(out.data(), 64, SRenderTime{});
        }
    });
    for (int nRound = 0; nRound < 200; ++nRound) {
        // The source is destroyed at the end of each round, straight after the device lets go of
        // it.
        CGuardedSource source;
        source.m_bAttached = true;
        ASSERT_EQ(WaveSetPullSource(m_pDevice, &source), WAVE_OK);
        ASSERT_TRUE(WaitForPulls(source));
        // Once this returns the device must not pull the old source; the flag is cleared right
        // after, so a later Pull fails the EXPECT inside it.
        ASSERT_EQ(WaveSetPullSource(m_pDevice, nullptr), WAVE_OK);
        source.m_bAttached = false;
        // A pause of 0 to 60 µs, changing per round, moves where the next change lands against the
        // callback.
        std::this_thread::sleep_for(std::chrono::microseconds(nRound % 7 * 10));
    }
}

}  // namespace
