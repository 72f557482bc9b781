/*
 * Tests CWaveIn against the test backend. A subclass records every OnData header and byte count,
 * and counts open and close callbacks. It can also block the delivering thread inside OnData, or
 * call Stop from there. Tests finish buffers with ReturnOldest and wait with WaitFor, because
 * delivery is asynchronous. The checks cover format fields, buffer count and size, each buffer
 * coming back exactly once on stop without being queued again, logging of failed calls, and a Stop
 * racing a new Open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CWaveIn.h"
#include "StdoutCapture.h"
#include "TestWaveBackend.h"

namespace {

// Records every buffer handed to OnData; can hold the capture thread inside OnData, and can stop
// the device from within OnData.
class CRecordingWaveIn : public CWaveIn {
public:
    using CWaveIn::CWaveIn;
    // Shutdown runs here, before this subclass's members are destroyed, so callbacks arriving
    // during shutdown still find m_lock and m_aData alive.
    ~CRecordingWaveIn() override { Shutdown(); }

    int DataCount() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(m_aData.size());
    }
    // Counts deliveries per header address; a recycled buffer shows up under the same pointer.
    std::map<const SWaveHdr*, int> PerHeader() const {
        std::lock_guard<std::mutex> guard(m_lock);
        std::map<const SWaveHdr*, int> a;
        for (const auto& d : m_aData) {
            ++a[d.pHdr];
        }
        return a;
    }
    uint32_t LastBytes() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_aData.empty() ? 0 : m_aData.back().nBytes;
    }
    int Opens() const { return m_nOpens; }
    int Closes() const { return m_nCloses; }

    // notify_all wakes a held OnData so it rechecks m_bHold. Only passing false releases it.
    void HoldInOnData(bool bHold) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bHold = bHold;
        m_cv.notify_all();
    }
    bool IsHeld() const { return m_bInside; }
    std::atomic<bool> m_bStopInOnData{false};

protected:
    void OnOpen(IWaveDevice*) override { ++m_nOpens; }
    void OnClose(IWaveDevice*) override { ++m_nCloses; }
    // The delivery is recorded before the wait, so a held call already counts in DataCount. m_lock
    // is released before Stop, because the buffers Stop returns reach OnData again, and that would
    // deadlock on this non-recursive mutex if it ran on the same thread.
    void OnData(IWaveDevice*, const SWaveHdr& hdr) override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_aData.push_back({&hdr, hdr.nBytesRecorded});
        m_bInside = true;
        m_cv.wait(lock, [this] { return !m_bHold; });
        m_bInside = false;
        lock.unlock();
        if (m_bStopInOnData) {
            Stop();
        }
    }

private:
    // The byte count is copied at delivery time, because the header is reused and overwritten
    // later.
    struct SData {
        const SWaveHdr* pHdr;
        uint32_t nBytes;
    };
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<SData> m_aData;
    bool m_bHold = false;
    std::atomic<bool> m_bInside{false};
    std::atomic<int> m_nOpens{0};
    std::atomic<int> m_nCloses{0};
};

// m_in is declared after m_backend and destroyed first, so its device outlives it.
class WaveInTest : public ::testing::Test {
protected:
    CTestWaveBackend m_backend;
    CRecordingWaveIn m_in{m_backend};
};

// nBlockAlign is channels times 2 bytes and nAvgBytesPerSec is rate times align: 1×2=2 and
// 22050×2=44100; 2×2=4 and 44100×4=176400. Each case also checks that every queued buffer is
// nBlock bytes long.
TEST_F(WaveInTest, FormatsHaveTheirBlockAlignmentAndByteRate) {
    struct SCase {
        int nChannels, nRate, nBlock;
        uint16_t nAlign;
        uint32_t nAvg;
    };
    const SCase aCases[] = {{1, 22050, 512, 2, 44100}, {2, 44100, 4608, 4, 176400}};
    for (const SCase& c : aCases) {
        ASSERT_EQ(m_in.Open(c.nChannels, c.nRate, 16, c.nBlock), 0);
        const SWaveFormat wfx = m_backend.Last().Format();
        EXPECT_EQ(wfx.nFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wfx.nChannels, c.nChannels);
        EXPECT_EQ(wfx.nSamplesPerSec, static_cast<uint32_t>(c.nRate));
        EXPECT_EQ(wfx.nBitsPerSample, 16);
        EXPECT_EQ(wfx.nBlockAlign, c.nAlign);
        EXPECT_EQ(wfx.nAvgBytesPerSec, c.nAvg);
        EXPECT_EQ(wfx.nExtraSize, 0);
        EXPECT_EQ(m_in.Format().nBlockAlign, c.nAlign);
        ASSERT_EQ(m_in.Start(), 0);
        for (SWaveHdr* pHdr : m_backend.Last().HeldHeaders()) {
            EXPECT_EQ(pHdr->nBufferLength, static_cast<uint32_t>(c.nBlock));
        }
    }
}

TEST_F(WaveInTest, StopWithoutADeviceDoesNothing) {
    EXPECT_EQ(m_in.Stop(), 0);
    EXPECT_EQ(m_backend.DeviceCount(), 0u);
}

// Both bad sizes are refused before any device is opened. 8192 is accepted, so the upper limit is
// inclusive.
TEST_F(WaveInTest, OversizedOrEmptyBlocksAreRefused) {
    EXPECT_EQ(m_in.Open(1, 22050, 16, 8193), WAVE_ERR_INVALPARAM);
    EXPECT_EQ(m_in.Open(1, 22050, 16, 0), WAVE_ERR_INVALPARAM);
    EXPECT_EQ(m_backend.DeviceCount(), 0u);
    EXPECT_EQ(m_in.Open(2, 44100, 16, 8192), 0);
}

// Start queues 32 buffers. The 40 returns exceed 32, so buffers go round more than once. Each
// return must reach OnData and be re-added, bringing the held count back to 32.
TEST_F(WaveInTest, FilledBuffersReachOnDataAndGoBackToTheDevice) {
    ASSERT_EQ(m_in.Open(1, 22050, 16, 512), 0);
    ASSERT_EQ(m_in.Start(), 0);
    CTestWaveDevice& dev = m_backend.Last();
    EXPECT_EQ(dev.Held(), 32u);
    EXPECT_EQ(dev.Starts(), 1);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(dev.ReturnOldest(512, static_cast<uint8_t>(i)));
        ASSERT_TRUE(WaitFor([&] { return m_in.DataCount() == i + 1 && dev.Held() == 32; }));
    }
    EXPECT_EQ(m_in.LastBytes(), 512u);
    // The open message is delivered asynchronously, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return m_in.Opens() == 1; }));
}

// One buffer is recycled, then the stop's close returns the 32 held buffers: 1+32=33 deliveries
// over 32 distinct headers. The recycled header is delivered twice and added twice.
TEST_F(WaveInTest, StopReturnsEveryBufferOnceAndQueuesNoneAgain) {
    ASSERT_EQ(m_in.Open(1, 22050, 16, 512), 0);
    ASSERT_EQ(m_in.Start(), 0);
    CTestWaveDevice& dev = m_backend.Last();
    const SWaveHdr* pRecycled = dev.HeldHeaders().front();
    ASSERT_TRUE(dev.ReturnOldest(512));
    ASSERT_TRUE(WaitFor([&] { return dev.Held() == 32; }));

    EXPECT_EQ(m_in.Stop(), 0);
    ASSERT_TRUE(WaitFor([&] { return dev.IsClosed() && m_in.Closes() == 1; }));
    EXPECT_EQ(m_in.DataCount(), 33);
    const auto aPerHeader = m_in.PerHeader();
    ASSERT_EQ(aPerHeader.size(), 32u);
    for (const auto& [pHdr, n] : aPerHeader) {
        // The buffer returned while recording came back once more with the stop; the device got
        // it twice, every other buffer once: nothing was queued after the stop.
        EXPECT_EQ(n, pHdr == pRecycled ? 2 : 1);
        EXPECT_EQ(dev.AddCount(pHdr), pHdr == pRecycled ? 2 : 1);
    }
    EXPECT_EQ(m_in.LastBytes(), 0u) << "buffers returned by the stop hold no bytes";
    EXPECT_EQ(dev.Held(), 0u);
    EXPECT_EQ(dev.CallsAfterClose(), 0);
    EXPECT_FALSE(m_in.HasDevice());
}

// The first delivery calls Stop. The close returns the other 31, for 32 deliveries in all, and
// AddCount of 1 shows none was queued again.
TEST_F(WaveInTest, StopFromWithinOnDataQueuesNothingAgain) {
    ASSERT_EQ(m_in.Open(2, 44100, 16, 4608), 0);
    ASSERT_EQ(m_in.Start(), 0);
    CTestWaveDevice& dev = m_backend.Last();
    m_in.m_bStopInOnData = true;
    ASSERT_TRUE(dev.ReturnOldest(4608));
    ASSERT_TRUE(WaitFor([&] { return dev.IsClosed(); }));
    EXPECT_EQ(m_in.DataCount(), 32);
    for (const auto& [pHdr, n] : m_in.PerHeader()) {
        EXPECT_EQ(n, 1);
        EXPECT_EQ(dev.AddCount(pHdr), 1);
    }
}

// Every prepare and add fails, and each failure is logged with its index 0..31, in order. The
// mmret numbers are the values of the two injected codes. The capture begins after Open, so only
// Start's output is read, with the prefix up to "] " cut off.
TEST_F(WaveInTest, EveryFailedPrepareAndAddIsLoggedAndStartStillRuns) {
    m_backend.FailNewDevices(WAVE_ERR_NOMEM, WAVE_ERR_INVALPARAM, 0);
    ASSERT_EQ(m_in.Open(1, 22050, 16, 512), 0);
    CStdoutCapture capture;
    EXPECT_EQ(m_in.Start(), 0);
    EXPECT_EQ(m_backend.Last().Starts(), 1);

    std::vector<std::string> aExpected;
    for (int i = 0; i < 32; ++i) {
        aExpected.push_back("waveInPrepareHeader() mmret=7, i=" + std::to_string(i));
        aExpected.push_back("waveInAddBuffer() mmret=11, i=" + std::to_string(i));
    }
    std::vector<std::string> aLines;
    std::istringstream in(capture.Text());
    for (std::string sz; std::getline(in, sz);) {
        if (sz.find("waveIn") != std::string::npos && sz.find("mmret") != std::string::npos) {
            aLines.push_back(sz.substr(sz.find("] ") + 2));
        }
    }
    EXPECT_EQ(aLines, aExpected);
}

// Start returns the injected code and logs it once. The close then returns all 32 added buffers
// through OnData.
TEST_F(WaveInTest, AFailedStartIsLoggedAndStopsTheDevice) {
    m_backend.FailNewDevices(0, 0, WAVE_ERR_GENERIC);
    ASSERT_EQ(m_in.Open(1, 22050, 16, 512), 0);
    CStdoutCapture capture;
    EXPECT_EQ(m_in.Start(), WAVE_ERR_GENERIC);
    EXPECT_EQ(capture.CountLines("waveInStart() mmret=1"), 1);
    ASSERT_TRUE(WaitFor([&] { return m_backend.Last().IsClosed(); }));
    EXPECT_TRUE(WaitFor([&] { return m_in.DataCount() == 32; }));
}

// Without a device, Start is refused with WAVE_ERR_INVALHANDLE.
TEST_F(WaveInTest, AFailedOpenLeavesNoDevice) {
    m_backend.FailOpen(WAVE_ERR_ALLOCATED);
    EXPECT_EQ(m_in.Open(1, 22050, 16, 512), WAVE_ERR_ALLOCATED);
    EXPECT_FALSE(m_in.HasDevice());
    EXPECT_EQ(m_in.Start(), WAVE_ERR_INVALHANDLE);
}

// The second Open closes the first device and opens a separate one. Start then queues 32 buffers
// on the new device.
TEST_F(WaveInTest, OpenWhileOpenStopsTheOldDeviceAndKeepsTheNewOne) {
    ASSERT_EQ(m_in.Open(1, 22050, 16, 512), 0);
    ASSERT_EQ(m_in.Start(), 0);
    ASSERT_EQ(m_in.Open(2, 44100, 16, 4608), 0);
    ASSERT_EQ(m_backend.DeviceCount(), 2u);
    EXPECT_TRUE(m_backend.Device(0).IsClosed());
    EXPECT_FALSE(m_backend.Device(1).IsClosed());
    EXPECT_TRUE(m_in.HasDevice());
    ASSERT_EQ(m_in.Start(), 0);
    EXPECT_EQ(m_backend.Device(1).Held(), 32u);
}

// ONAIR switched off and on at once: the close request of the old device is still waiting behind
// buffers the capture thread has not handled yet when the new device opens.
TEST_F(WaveInTest, StopThenOpenAtOnceKeepsTheNewDevice) {
    // One buffer is held inside OnData, so the old device's close is queued behind it. Stop runs
    // on another thread, and the hold is released 50 ms into the new Open.
    ASSERT_EQ(m_in.Open(1, 22050, 16, 512), 0);
    ASSERT_EQ(m_in.Start(), 0);
    CTestWaveDevice& oldDev = m_backend.Last();
    m_in.HoldInOnData(true);
    ASSERT_TRUE(oldDev.ReturnOldest(512));
    ASSERT_TRUE(WaitFor([&] { return m_in.IsHeld(); }));

    // The join completes before the releaser exists, so Stop must return without waiting for the
    // held OnData, or the test would hang.
    std::thread stopper([&] { m_in.Stop(); });  // as the socket thread would
    stopper.join();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_in.HoldInOnData(false);
    });
    ASSERT_EQ(m_in.Open(1, 22050, 16, 512), 0);
    releaser.join();
    ASSERT_EQ(m_in.Start(), 0);

    ASSERT_EQ(m_backend.DeviceCount(), 2u);
    CTestWaveDevice& newDev = m_backend.Device(1);
    EXPECT_TRUE(oldDev.IsClosed());
    EXPECT_EQ(oldDev.CallsAfterClose(), 0);
    EXPECT_FALSE(newDev.IsClosed());
    EXPECT_TRUE(m_in.HasDevice());
    EXPECT_EQ(newDev.Held(), 32u) << "every buffer went to the new device, none is missing";
    ASSERT_TRUE(newDev.ReturnOldest(512));
    EXPECT_TRUE(WaitFor([&] { return m_in.DataCount() == 33 && newDev.Held() == 32; }));
    EXPECT_EQ(oldDev.Held(), 0u);
}

// The backend is declared outside the block, so Last() is still valid after the destructor has
// closed the device.
TEST(WaveInLifetime, DestroyingWhileRecordingClosesTheDevice) {
    CTestWaveBackend backend;
    {
        CRecordingWaveIn in(backend);
        ASSERT_EQ(in.Open(1, 22050, 16, 512), 0);
        ASSERT_EQ(in.Start(), 0);
    }
    EXPECT_TRUE(backend.Last().IsClosed());
    EXPECT_EQ(backend.Last().CallsAfterClose(), 0);
}

}  // namespace
