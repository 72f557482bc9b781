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
        m_socket.SetDecoder(&m_decoder);
    }
    void TearDown() override {
        StopRecording();
        SessionTest::TearDown();
    }
    std::string RecordedBytes() const {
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

TEST_F(Mp3SessionTest, ZeroByteDecodeStillMetersAndWritesZeroBytes) {
    g_bListen = true;
    Deliver(m_barrier, PKT_VOICE_MP3, {1, 2, 3, 4, 5});  // not MP3 at all: decodes to nothing
    EXPECT_EQ(m_wnd.Meter(IDC_SPK_METER), std::vector<int>{0});
    EXPECT_EQ(m_playback.Writes(), std::vector<int>{0});
}

TEST_F(Mp3SessionTest, ListenOffRecordsMp3ButNeverAdpcm) {
    ToggleRecording();
    ASSERT_TRUE(g_bRecording.load());
    g_bListen = false;
    Deliver(m_barrier, PKT_VOICE_MP3, {0xFF, 0xFB, 0x90, 0x64, 'a', 'b'});
    Deliver(m_barrier, PKT_VOICE_ADPCM, std::vector<uint8_t>(132, 0x55));
    StopRecording();
    EXPECT_EQ(RecordedBytes(), std::string("\xFF\xFB\x90\x64"
                                           "ab"));
    EXPECT_TRUE(m_playback.Writes().empty());
    EXPECT_TRUE(m_wnd.Meter(IDC_SPK_METER).empty());
}

TEST_F(Mp3SessionTest, BusyRejectedVoiceIsNeitherRecordedNorPlayed) {
    g_bServerMode = true;
    g_bListen = true;
    CUdpPeer a, b;
    Hello(a, "A");
    Hello(b, "B");
    ToggleRecording();
    Deliver(a, PKT_VOICE_MP3, {'1'});
    Deliver(b, PKT_VOICE_MP3, {'2'});  // A holds the channel: busy, goes no further
    StopRecording();
    EXPECT_EQ(RecordedBytes(), "1");
}

}  // namespace
