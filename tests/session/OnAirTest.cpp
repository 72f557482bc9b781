/*
 * Tests switching on air with ToggleOnAir and off with ToggleOnAir or StopOnAir, against a test
 * wave backend. The checks cover the capture format each device opens with and when a server or an
 * unlinked client is refused. They also cover what the window is told as button posts, notices and
 * events, and that devices closed by fast toggling get no later calls. The fixture plugs a
 * CVoiceCapture over the backend into the context. The channel holder and timer in m_ctx.m_Floor
 * decide what a server operator may do.
 */
#include <gtest/gtest.h>

#include <thread>

#include "CVoiceCapture.h"
#include "Cp932.h"
#include "FakeMainWindow.h"
#include "OnAir.h"
#include "SessionState.h"
#include "TestWaveBackend.h"

namespace {

class OnAirTest : public ::testing::Test {
protected:
    // A client goes on air only while its link is up: these clients have just heard their
    // partner.
    void SetUp() override {
        m_ctx.m_pCapture = &m_capture;
        m_ctx.m_nLinkTimer = LINK_TTL;
    }
    // m_ctx is declared before m_capture, so it is destroyed after it; clearing the pointer keeps
    // the context from pointing at a destroyed capture.
    void TearDown() override { m_ctx.m_pCapture = nullptr; }
    // Keeps only the window's button posts for the OnAir switch, in the order they were posted.
    std::vector<std::pair<ESessionSwitch, bool>> OnAirPosts() const {
        std::vector<std::pair<ESessionSwitch, bool>> a;
        for (const auto& post : m_window.ButtonPosts()) {
            if (post.first == ESessionSwitch::OnAir) {
                a.push_back(post);
            }
        }
        return a;
    }

    CSessionContext m_ctx;
    CFakeMainWindow m_window;
    CTestWaveBackend m_backend;
    CVoiceCapture m_capture{m_ctx, m_backend};
};

TEST_F(OnAirTest, ClientSwitchesOnInTheAdpcmFormatAndOffAgain) {
    ToggleOnAir(m_ctx);
    EXPECT_TRUE(m_ctx.m_bOnAir);
    ASSERT_EQ(m_backend.DeviceCount(), 1u);
    // ADPCM capture is mono at 22050 Hz, and a block align of 2 means 16-bit samples; each buffer
    // is 512 bytes.
    const SWaveFormat wfx = m_backend.Last().Format();
    EXPECT_EQ(wfx.nChannels, 1);
    EXPECT_EQ(wfx.nSamplesPerSec, 22050u);
    EXPECT_EQ(wfx.nBlockAlign, 2);
    EXPECT_EQ(m_backend.Last().HeldHeaders().front()->nBufferLength, 512u);
    EXPECT_FALSE(m_capture.m_bMp3);
    EXPECT_EQ(m_backend.Last().Starts(), 1);

    ToggleOnAir(m_ctx);
    EXPECT_FALSE(m_ctx.m_bOnAir);
    // The test waits for the device to close instead of checking at once.
    EXPECT_TRUE(WaitFor([&] { return m_backend.Last().IsClosed(); }));
    const std::vector<std::pair<ESessionSwitch, bool>> aExpected = {{ESessionSwitch::OnAir, true},
                                                                    {ESessionSwitch::OnAir, false}};
    EXPECT_EQ(OnAirPosts(), aExpected);
    EXPECT_TRUE(m_window.Messages().empty());
    EXPECT_TRUE(m_window.Events().empty());
}

TEST_F(OnAirTest, WithTheEncoderSelectedTheDeviceOpensForMp3) {
    m_ctx.m_bUseGogo = true;
    ToggleOnAir(m_ctx);
    ASSERT_TRUE(m_ctx.m_bOnAir);
    const SWaveFormat wfx = m_backend.Last().Format();
    EXPECT_EQ(wfx.nChannels, 2);
    EXPECT_EQ(wfx.nSamplesPerSec, 44100u);
    EXPECT_EQ(wfx.nBlockAlign, 4);
    // 176400 is 44100 frames times 4 bytes per stereo 16-bit frame; a 4608-byte buffer holds 1152
    // such frames.
    EXPECT_EQ(wfx.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(m_backend.Last().HeldHeaders().front()->nBufferLength, 4608u);
    EXPECT_TRUE(m_capture.m_bMp3);
}

TEST_F(OnAirTest, ServerRefusesWhileAClientHoldsTheChannel) {
    m_ctx.m_bServerMode = true;
    // Sender 3 takes the channel first, so the operator's press below finds it taken.
    ASSERT_TRUE(TryTakeFloorForSender(m_ctx, 3));
    ToggleOnAir(m_ctx);
    EXPECT_FALSE(m_ctx.m_bOnAir);
    EXPECT_EQ(m_backend.DeviceCount(), 0u);
    EXPECT_EQ(m_ctx.m_Floor.Holder(), 3) << "the client keeps the channel";
    const std::vector<std::pair<ESessionSwitch, bool>> aExpected = {{ESessionSwitch::OnAir, false}};
    EXPECT_EQ(OnAirPosts(), aExpected);
    ASSERT_EQ(m_window.Events().size(), 1u);
    EXPECT_EQ(m_window.Events()[0].eKind, ESessionEvent::OnAirChannelTaken);
}

TEST_F(OnAirTest, ServerOperatorCannotSwitchBackOnWithinTheHoldTime) {
    m_ctx.m_bServerMode = true;
    ToggleOnAir(m_ctx);
    ASSERT_TRUE(m_ctx.m_bOnAir);
    // The operator's press takes the channel itself, with FLOOR_HOLD ticks on its timer.
    EXPECT_EQ(m_ctx.m_Floor.Holder(), FLOOR_OPERATOR);
    EXPECT_EQ(m_ctx.m_Floor.Timer(), FLOOR_HOLD);
    // Off, then on again at once: the second press is refused because the hold timer still runs,
    // which gives the single event.
    ToggleOnAir(m_ctx);
    ToggleOnAir(m_ctx);
    EXPECT_FALSE(m_ctx.m_bOnAir);
    EXPECT_EQ(m_window.Events().size(), 1u);

    // Two ticks of the floor timer release the operator's hold.
    TickFloorTimer(m_ctx);
    TickFloorTimer(m_ctx);
    ToggleOnAir(m_ctx);
    EXPECT_TRUE(m_ctx.m_bOnAir) << "free again two ticks later";
}

TEST_F(OnAirTest, ClientAlwaysSwitchesOnEvenWithTheTimerSet) {
    // A client ignores the floor: holder 5 with a running timer does not stop it.
    m_ctx.m_Floor.Set(5, FLOOR_HOLD);
    ToggleOnAir(m_ctx);
    EXPECT_TRUE(m_ctx.m_bOnAir);
}

// A client whose partner or server does not answer (never yet, or no longer) would speak to
// nobody: no device opens, the button is set up, and the window is told why at every press (it
// decides how often the user hears of it). A server has no link of its own.
TEST_F(OnAirTest, ClientWithoutALinkStaysOffAndSaysWhy) {
    struct SCase {
        const char* pszName;
        bool bServer;
        int nLinkTimer;
        bool bOnAir;
    };
    // Only an unlinked client is refused. A link timer of 1 already counts as up, and a server
    // goes on air with a link timer of 0.
    for (const SCase& c :
         {SCase{"client, no link", false, 0, false}, SCase{"client, link up", false, 1, true},
          SCase{"server", true, 0, true}}) {
        SCOPED_TRACE(c.pszName);
        // The checks read this local window, not m_window, so the session's posts in each case go
        // to it; SetMainWindow after the loop points the session back at m_window.
        CFakeMainWindow window;
        m_ctx.m_bServerMode = c.bServer;
        m_ctx.m_nLinkTimer = c.nLinkTimer;
        // Clears the floor timer left by the previous case, so the server case is not refused by
        // an operator hold.
        m_ctx.m_Floor.Set(m_ctx.m_Floor.Holder(), 0);
        const size_t nDevices = m_backend.DeviceCount();
        ToggleOnAir(m_ctx);
        ToggleOnAir(m_ctx);  // pressed twice: off again, or refused twice
        const std::vector<std::pair<ESessionSwitch, bool>> aRefused = {
            {ESessionSwitch::OnAir, false}, {ESessionSwitch::OnAir, false}};
        const std::vector<std::pair<ESessionSwitch, bool>> aOnOff = {
            {ESessionSwitch::OnAir, true}, {ESessionSwitch::OnAir, false}};
        EXPECT_EQ(window.ButtonPosts(), c.bOnAir ? aOnOff : aRefused);
        EXPECT_EQ(m_backend.DeviceCount(), nDevices + (c.bOnAir ? 1u : 0u));
        const auto aNotices = window.Notices();
        EXPECT_EQ(aNotices.size(), c.bOnAir ? 0u : 2u);
        for (const auto& notice : aNotices) {
            EXPECT_EQ(notice.first, ENotice::OnAirNeedsLink);
        }
        EXPECT_TRUE(window.Messages().empty()) << "no box waits for a click";
        EXPECT_TRUE(window.Events().empty());
        // After two presses every case ends off, whether it was refused twice or switched on and
        // off.
        EXPECT_FALSE(m_ctx.m_bOnAir);
    }
    SetMainWindow(&m_window);
}

TEST_F(OnAirTest, DeviceErrorsShowTheErrorBoxAndOnAirStaysOff) {
    struct SCase {
        bool bFailOpen;
        int nCode;
    };
    for (const SCase& c : {SCase{true, WAVE_ERR_NODEVICE}, SCase{false, WAVE_ERR_GENERIC}}) {
        SCOPED_TRACE(c.nCode);
        CFakeMainWindow window;
        if (c.bFailOpen) {
            // The first case fails at open; the second lets open succeed and makes new devices
            // fail with the generic code.
            m_backend.FailOpen(c.nCode);
        } else {
            m_backend.FailOpen(0);
            m_backend.FailNewDevices(0, 0, c.nCode);
        }
        ToggleOnAir(m_ctx);
        EXPECT_FALSE(m_ctx.m_bOnAir);
        EXPECT_TRUE(window.ButtonPosts().empty()) << "the button stays up";
        ASSERT_EQ(window.Events().size(), 1u);
        EXPECT_EQ(window.Events()[0].eKind, ESessionEvent::CaptureFailed);
        EXPECT_EQ(window.Events()[0].nCode, c.nCode);
    }
    SetMainWindow(&m_window);
}

TEST_F(OnAirTest, StopOnAirFromAnotherThreadSwitchesOff) {
    ToggleOnAir(m_ctx);
    ASSERT_TRUE(m_ctx.m_bOnAir);
    // StopOnAir runs on another thread, and the join finishes it before the checks.
    std::thread socketThread([this] { StopOnAir(m_ctx); });
    socketThread.join();
    EXPECT_FALSE(m_ctx.m_bOnAir);
    EXPECT_TRUE(WaitFor([&] { return m_backend.Last().IsClosed(); }));
    EXPECT_EQ(OnAirPosts().back(), std::make_pair(ESessionSwitch::OnAir, false));
}

// Twenty off-and-on pairs and one last press open 21 devices; each earlier one must close and get
// no calls after closing.
TEST_F(OnAirTest, OffAndOnAtOnceKeepsTheNewDevice) {
    for (int i = 0; i < 20; ++i) {
        ToggleOnAir(m_ctx);
        ToggleOnAir(m_ctx);
    }
    ToggleOnAir(m_ctx);
    ASSERT_TRUE(m_ctx.m_bOnAir);
    const size_t nDevices = m_backend.DeviceCount();
    ASSERT_EQ(nDevices, 21u);
    for (size_t i = 0; i + 1 < nDevices; ++i) {
        EXPECT_TRUE(WaitFor([&] { return m_backend.Device(i).IsClosed(); }));
        EXPECT_EQ(m_backend.Device(i).CallsAfterClose(), 0);
    }
    CTestWaveDevice& dev = m_backend.Last();
    EXPECT_FALSE(dev.IsClosed());
    // The live device holds 32 buffers; once the oldest comes back with 512 bytes, the count
    // returns to 32, so the buffer was queued again.
    EXPECT_EQ(dev.Held(), 32u);
    ASSERT_TRUE(dev.ReturnOldest(512));
    EXPECT_TRUE(WaitFor([&] { return dev.Held() == 32; })) << "the buffer went back to the device";
}

}  // namespace
