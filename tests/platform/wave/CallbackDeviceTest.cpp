// The callback-driven playback device against a stream the test drives itself: the test's
// thread plays the audio callback, so periods, pull sources and a reset racing the callback can
// be set up exactly.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "MessageQueue.h"
#include "WaveCallbackDevice.h"

namespace {

class CManualStream : public ICallbackStream {
public:
    CManualStream(std::atomic<CCallbackWaveDevice*>& pDevice, std::atomic<double>& fNow)
        : m_pDevice(pDevice), m_fNow(fNow) {}
    int Start(CCallbackWaveDevice& device, int64_t& nFirstSampleNs) override {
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
        const int n = nFrames < 3 ? nFrames : 3;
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
        ASSERT_TRUE(m_queue.Peek(msg));
        ASSERT_EQ(msg.nMsg, MM_WOM_OPEN);
    }
    void TearDown() override {
        if (m_pDevice != nullptr) {
            WaveClose(m_pDevice);
        }
    }
    SWaveHdr& Queue(int i, int nFrames, int16_t nValue) {
        m_aData[i].assign(static_cast<size_t>(nFrames) * 2, nValue);
        SWaveHdr& hdr = m_aHdr[i];
        hdr = SWaveHdr{};
        hdr.pData = reinterpret_cast<char*>(m_aData[i].data());
        hdr.nBufferLength = static_cast<uint32_t>(nFrames) * 4;
        EXPECT_EQ(WavePrepare(m_pDevice, &hdr), WAVE_OK);
        EXPECT_EQ(WaveAdd(m_pDevice, &hdr), WAVE_OK);
        return hdr;
    }
    std::vector<int16_t> Render(int nFrames) {
        std::vector<int16_t> out(static_cast<size_t>(nFrames) * 2, -1);
        m_pRender.load()->Render(out.data(), nFrames, SRenderTime{});
        return out;
    }
    // The done notifications posted so far, as slot numbers.
    std::vector<int> Done() {
        std::vector<int> done;
        SMessage msg;
        while (m_queue.Peek(msg)) {
            if (msg.nMsg == MM_WOM_DONE) {
                done.push_back(static_cast<int>(reinterpret_cast<SWaveHdr*>(msg.lParam) - m_aHdr));
            }
        }
        return done;
    }

    CMessageQueue m_queue;
    std::atomic<CCallbackWaveDevice*> m_pRender{nullptr};
    std::atomic<double> m_fNow{0};  // the stream's clock; Render's periods are heard at 0
    IWaveDevice* m_pDevice = nullptr;
    SWaveHdr m_aHdr[40];
    std::vector<int16_t> m_aData[40];
};

TEST_F(CallbackDeviceTest, PeriodsTakeQueuedFramesThenThePullSourceThenSilence) {
    Queue(0, 5, 100);
    Queue(1, 4, 200);
    EXPECT_EQ(WavePendingFrames(m_pDevice), 9);
    CRampSource ramp;
    const std::vector<int16_t> first = Render(6);  // all of buffer 0, one frame of buffer 1
    EXPECT_EQ(std::vector<int16_t>(first.begin(), first.begin() + 10),
              std::vector<int16_t>(10, 100));
    EXPECT_EQ(first[10], 200);
    EXPECT_EQ(WavePendingFrames(m_pDevice), 9);  // the 6 taken are not heard before time 0
    m_fNow = 1.0;
    EXPECT_EQ(WavePendingFrames(m_pDevice), 3);
    ASSERT_EQ(WaveSetPullSource(m_pDevice, &ramp), WAVE_OK);
    const std::vector<int16_t> second = Render(8);  // 3 of buffer 1, 3 pulled, 2 silent
    const std::vector<int16_t> want = {200, 200, 200, 200, 200, 200, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0};
    EXPECT_EQ(second, want);
    ASSERT_EQ(WaveSetPullSource(m_pDevice, nullptr), WAVE_OK);
    EXPECT_EQ(Render(2), std::vector<int16_t>(4, 0));

    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the notifier posts
    EXPECT_EQ(Done(), (std::vector<int>{0, 1}));
    SWavePlayoutStats stats;
    ASSERT_EQ(WaveGetStats(m_pDevice, stats), WAVE_OK);
    EXPECT_EQ(stats.nPeriods, 3u);
    EXPECT_EQ(stats.nAudioFrames, 12u);
    EXPECT_EQ(stats.nSilentFrames, 4u);
    EXPECT_EQ(stats.nRunDry, 1u);
}

TEST_F(CallbackDeviceTest, ResetRacingTheCallbackReturnsEveryBufferOnceInOrder) {
    struct SCallbackThread {
        std::atomic<bool> bStop{false};
        std::thread thread;
        ~SCallbackThread() {
            bStop = true;
            thread.join();
        }
    } callback;
    m_fNow = 1e9;  // whatever the callback takes counts as played at once
    callback.thread = std::thread([&] {
        std::vector<int16_t> out(64 * 2);
        while (!callback.bStop) {
            m_pRender.load()->Render(out.data(), 64, SRenderTime{});
        }
    });
    for (int nRound = 0; nRound < 50; ++nRound) {
        for (int i = 0; i < 40; ++i) {
            Queue(i, 1 + (i * 37 + nRound) % 200, static_cast<int16_t>(i));
        }
        // Let the callback finish some of them first, and be in the middle of another.
        std::this_thread::sleep_for(std::chrono::microseconds(nRound * 20));
        ASSERT_EQ(WaveReset(m_pDevice), WAVE_OK);
        // Every buffer is back before the reset returns: a message posted now stands behind them.
        m_queue.Post(WM_USER);
        SMessage msg;
        std::vector<int> round;
        while (m_queue.Peek(msg) && msg.nMsg != WM_USER) {
            ASSERT_EQ(msg.nMsg, MM_WOM_DONE);
            round.push_back(static_cast<int>(reinterpret_cast<SWaveHdr*>(msg.lParam) - m_aHdr));
        }
        ASSERT_EQ(round.size(), 40u) << "round " << nRound;
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(round[static_cast<size_t>(i)], i) << "round " << nRound;
            ASSERT_TRUE(m_aHdr[i].nFlags & WAVE_HDR_DONE);
            ASSERT_FALSE(m_aHdr[i].nFlags & WAVE_HDR_INQUEUE);
        }
        ASSERT_EQ(WavePendingFrames(m_pDevice), 0);
    }
}

}  // namespace
