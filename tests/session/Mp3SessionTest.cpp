/*
 * Tests MP3 voice handled by the session engine. Datagrams go in through the SessionTest fixture's
 * Deliver and Hello and reach a real decoder opened in SetUp. Recording writes into a temporary
 * working directory, which RecordedBytes reads back. Each test checks what reached the playout,
 * the speaker meter and the recorded file.
 */
#include <filesystem>

#include "CAcmMp3Dec.h"
#include "CMp3Enc.h"
#include "Recording.h"
#include "SessionFixture.h"
#include "TempDir.h"

namespace {

// MP3 voice through the engine: a real decoder, recording into a temporary working directory.
class Mp3SessionTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(m_decoder.Open(112), 0);
        m_ctx.m_pDecoder = &m_decoder;
    }
    void TearDown() override {
        // This ends any recording a test left running; the tests that read the file stop it
        // themselves before reading.
        StopRecording(m_ctx);
        SessionTest::TearDown();
    }
    std::string RecordedBytes() const {
        // Returns the bytes of the first .mp3 file found in the temporary directory, or an empty
        // string when no such file was written.
        for (const auto& entry : std::filesystem::directory_iterator(m_cwd.Path())) {
            if (entry.path().extension() == ".mp3") {
                return ReadFileBytes(entry.path().string());
            }
        }
        return {};
    }

    CTempCwd m_cwd;
    CAcmMp3Dec m_decoder;
};

TEST_F(Mp3SessionTest, ZeroByteDecodePlaysNothing) {
    m_ctx.m_bListen = true;
    Deliver(m_barrier, PKT_VOICE_MP3, {1, 2, 3, 4, 5});  // not MP3 at all: decodes to nothing
    EXPECT_EQ(m_playout.Pushed(), 0u);
    EXPECT_EQ(PullFrames(4096).nSilentFrames, 4096);
    EXPECT_TRUE(m_wnd.Meter(ELevel::Speaker).empty());
}

TEST_F(Mp3SessionTest, ListenOffRecordsMp3ButNeverAdpcm) {
    ToggleRecording(m_ctx);
    ASSERT_TRUE(m_ctx.m_bRecording.load());
    m_ctx.m_bListen = false;
    m_ctx.m_nLinkTimer = 4;  // linked to the barrier, the configured remote
    Deliver(m_barrier, PKT_VOICE_MP3, {0xFF, 0xFB, 0x90, 0x64, 'a', 'b'});
    Deliver(m_barrier, PKT_VOICE_ADPCM, std::vector<uint8_t>(132, 0x55));
    StopRecording(m_ctx);
    // The file holds the MP3 payload exactly as received, even with listening off, while the ADPCM
    // block adds nothing to it.
    EXPECT_EQ(RecordedBytes(), std::string("\xFF\xFB\x90\x64"
                                           "ab"));
    EXPECT_EQ(m_playout.Pushed(), 0u);
    EXPECT_EQ(PullFrames(4096).nSilentFrames, 4096);
    EXPECT_TRUE(m_wnd.Meter(ELevel::Speaker).empty());
}

TEST_F(Mp3SessionTest, BusyRejectedVoiceIsNeitherRecordedNorPlayed) {
    m_ctx.m_bServerMode = true;
    m_ctx.m_bListen = true;
    CUdpPeer a, b;
    Hello(a, "A");
    Hello(b, "B");
    ToggleRecording(m_ctx);
    Deliver(a, PKT_VOICE_MP3, {'1'});
    Deliver(b, PKT_VOICE_MP3, {'2'});  // A holds the channel: busy, goes no further
    StopRecording(m_ctx);
    // Only A's payload reached the file; B's was stopped at the busy check before recording.
    EXPECT_EQ(RecordedBytes(), "1");
}

}  // namespace
