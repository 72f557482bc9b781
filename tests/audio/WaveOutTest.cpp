#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "CWaveOut.h"
#include "StdoutCapture.h"
#include "TestWaveBackend.h"

namespace {

class WaveOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pOut = std::make_unique<CWaveOut>(2, 44100, 16, m_backend);
        ASSERT_EQ(m_backend.DeviceCount(), 1u);
    }
    CTestWaveDevice& Device() { return m_backend.Device(0); }
    // Returns the oldest block and waits until the playback thread has counted it down.
    void PlayOne() {
        const int nBefore = m_pOut->Queued();
        ASSERT_TRUE(Device().ReturnOldest());
        ASSERT_TRUE(WaitFor([&] { return m_pOut->Queued() == nBefore - 1; }));
    }
    static std::vector<char> Pattern(size_t nBytes) {
        std::vector<char> a(nBytes);
        for (size_t i = 0; i < nBytes; ++i) {
            a[i] = static_cast<char>(i * 7 + i / 251);
        }
        return a;
    }

    CTestWaveBackend m_backend;
    std::unique_ptr<CWaveOut> m_pOut;
};

TEST_F(WaveOutTest, OpensTheDeviceInThePlaybackFormat) {
    const SWaveFormat wfx = Device().Format();
    EXPECT_EQ(wfx.nChannels, 2);
    EXPECT_EQ(wfx.nSamplesPerSec, 44100u);
    EXPECT_EQ(wfx.nBitsPerSample, 16);
    EXPECT_EQ(wfx.nBlockAlign, 4);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 176400u);
}

TEST_F(WaveOutTest, NineBlocksMayBeOutstandingTheTenthIsDropped) {
    const std::vector<char> block = Pattern(2048);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(m_pOut->Write(block.data(), 2048), 2048);
    }
    EXPECT_EQ(m_pOut->Queued(), 8);
    EXPECT_EQ(m_pOut->Write(block.data(), 2048), 2048) << "8 queued still admits one more";
    EXPECT_EQ(m_pOut->Queued(), 9);
    EXPECT_EQ(m_pOut->Write(block.data(), 2048), 0) << "9 queued: dropped";
    EXPECT_EQ(m_pOut->Written(), 9u);
    EXPECT_EQ(Device().Held(), 9u);

    PlayOne();
    EXPECT_EQ(m_pOut->Write(block.data(), 2048), 2048) << "room again once a block came back";
    EXPECT_EQ(m_pOut->Written(), 10u);
}

TEST_F(WaveOutTest, ASlotWhoseDoneNoticeIsPendingIsNeverReused) {
    // The device has played everything, but holds the headers: their done notices are not
    // handled yet. The slots run out before the queue limit does.
    Device().ReportPendingFrames(0);
    const std::vector<char> block = Pattern(2048);
    for (int i = 0; i < CWaveOut::BUFFER_COUNT; ++i) {
        ASSERT_EQ(m_pOut->Write(block.data(), 2048), 2048) << "block " << i;
    }
    EXPECT_FALSE(m_pOut->HasRoom());
    EXPECT_EQ(m_pOut->Write(block.data(), 2048), 0) << "slot 0 is still at the device";
    EXPECT_EQ(Device().AddCount(&m_pOut->Slot(0)), 1);
    PlayOne();
    EXPECT_TRUE(m_pOut->HasRoom());
    EXPECT_EQ(m_pOut->Write(block.data(), 2048), 2048) << "slot 0 came back";
    EXPECT_EQ(Device().AddCount(&m_pOut->Slot(0)), 2);
}

TEST_F(WaveOutTest, LongBlocksAreSplitIntoConsecutiveSlots) {
    struct SCase {
        int nBytes;
        std::vector<uint32_t> aPieces;
    };
    const SCase aCases[] = {
        {8192, {8192}},
        {8193, {8192, 1}},
        {20000, {8192, 8192, 3616}},
        {1, {1}},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.nBytes);
        while (Device().Held() > 0) {
            PlayOne();
        }
        const uint32_t nFirst = m_pOut->Written();
        const std::vector<char> data = Pattern(static_cast<size_t>(c.nBytes));
        ASSERT_EQ(m_pOut->Write(data.data(), c.nBytes), c.nBytes);
        const std::vector<SWaveHdr*> aHeld = Device().HeldHeaders();
        ASSERT_EQ(aHeld.size(), c.aPieces.size());
        size_t nOffset = 0;
        for (size_t i = 0; i < aHeld.size(); ++i) {
            EXPECT_EQ(aHeld[i], &m_pOut->Slot(static_cast<int>((nFirst + i) % 32)));
            ASSERT_EQ(aHeld[i]->nBufferLength, c.aPieces[i]);
            EXPECT_TRUE(std::equal(aHeld[i]->pData, aHeld[i]->pData + c.aPieces[i],
                                   data.begin() + static_cast<long>(nOffset)));
            nOffset += c.aPieces[i];
        }
    }
}

TEST_F(WaveOutTest, TailOfALongBlockIsDroppedWhenTheQueueFillsUp) {
    const std::vector<char> data = Pattern(20000);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(m_pOut->Write(data.data(), 100), 100);
    }
    EXPECT_EQ(m_pOut->Write(data.data(), 20000), 8192);
    EXPECT_EQ(m_pOut->Queued(), 9);
    EXPECT_EQ(Device().HeldHeaders().back()->nBufferLength, 8192u);
}

TEST_F(WaveOutTest, TheThirtyThirdWriteReusesSlotZero) {
    const std::vector<char> block = Pattern(2048);
    for (int i = 0; i < 33; ++i) {
        ASSERT_EQ(m_pOut->Write(block.data(), 2048), 2048);
        if (i == 32) {
            EXPECT_EQ(Device().HeldHeaders().back(), &m_pOut->Slot(0));
        }
        PlayOne();
    }
    EXPECT_EQ(Device().AddCount(&m_pOut->Slot(0)), 2);
    EXPECT_EQ(Device().AddCount(&m_pOut->Slot(1)), 1);
}

TEST_F(WaveOutTest, AFailedWriteLeavesTheCountersAndReusesItsSlot) {
    const std::vector<char> block = Pattern(20000);
    ASSERT_EQ(m_pOut->Write(block.data(), 2048), 2048);
    Device().FailAdd(WAVE_ERR_NOMEM);
    EXPECT_EQ(m_pOut->Write(block.data(), 20000), 0) << "the rest of a failed block is not queued";
    EXPECT_EQ(m_pOut->Written(), 1u);
    EXPECT_EQ(m_pOut->Queued(), 1);
    EXPECT_FALSE(m_pOut->Slot(1).nFlags & WAVE_HDR_PREPARED) << "unprepared after the failure";

    Device().FailAdd(0);
    ASSERT_EQ(m_pOut->Write(block.data(), 2048), 2048);
    EXPECT_EQ(Device().HeldHeaders().back(), &m_pOut->Slot(1));
}

TEST_F(WaveOutTest, ZeroBytesOrNoDataIsHarmless) {
    const char b = 0;
    EXPECT_EQ(m_pOut->Write(&b, 0), 0);
    EXPECT_EQ(m_pOut->Write(nullptr, 100), 0);
    EXPECT_EQ(m_pOut->Write(&b, -5), 0);
    EXPECT_EQ(m_pOut->Written(), 0u);
    EXPECT_EQ(Device().Held(), 0u);
}

TEST_F(WaveOutTest, TeardownUnpreparesEveryQueuedBlockBeforeTheClose) {
    const std::vector<char> block = Pattern(2048);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(m_pOut->Write(block.data(), 2048), 2048);
    }
    m_pOut.reset();

    std::vector<std::string> aEvents = Device().Events();
    const auto itReset = std::find(aEvents.begin(), aEvents.end(), "reset");
    ASSERT_NE(itReset, aEvents.end());
    const std::vector<std::string> aTail(itReset, aEvents.end());
    const std::vector<std::string> aExpected = {"reset",     "unprepare", "unprepare", "unprepare",
                                                "unprepare", "unprepare", "close"};
    EXPECT_EQ(aTail, aExpected);
    EXPECT_TRUE(Device().IsClosed());
    EXPECT_EQ(Device().CallsAfterClose(), 0);
}

TEST(WaveOutNoDevice, WritesAreDroppedAndLoggedOnceNotPerBlock) {
    CTestWaveBackend backend;
    backend.FailOpen(WAVE_ERR_NODEVICE);
    CStdoutCapture capture;
    {
        CWaveOut out(2, 44100, 16, backend);
        EXPECT_EQ(out.OpenResult(), WAVE_ERR_NODEVICE);
        const std::vector<char> block(2048, 1);
        for (int i = 0; i < 500; ++i) {
            EXPECT_EQ(out.Write(block.data(), 2048), 0);
        }
        EXPECT_EQ(out.Written(), 0u);
        EXPECT_EQ(out.Queued(), 0);
    }
    EXPECT_EQ(capture.CountLines("waveOutPrepareHeader()に失敗(5)"), 1);
    EXPECT_EQ(capture.CountLines("waveOutWrite()に失敗(5)"), 1);
}

}  // namespace
