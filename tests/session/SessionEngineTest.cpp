#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "AdpcmCodec.h"
#include "Cp932.h"
#include "SessionFixture.h"

namespace {

std::vector<uint8_t> AdpcmBlock() {
    return std::vector<uint8_t>(ADPCM_BLOCK_SIZE, 0x17);
}

TEST_F(SessionTest, FullRosterAnswersServerIsFull) {
    m_ctx.m_bServerMode = true;
    std::vector<std::unique_ptr<CUdpPeer>> clients;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        clients.push_back(std::make_unique<CUdpPeer>());
        Hello(*clients.back());
    }
    CUdpPeer late;
    Hello(late);
    auto got = late.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->abData[4], PKT_SERVER_TEXT);
    const auto payload = Payload(*got);
    ASSERT_EQ(payload.size(), 1024u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data())), "Server is FULL.");
    EXPECT_EQ(m_ctx.m_ClientList.Find(late.Address()), NO_SLOT);
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        EXPECT_EQ(m_ctx.m_ClientList.Find(clients[i]->Address()), i);
    }
}

TEST_F(SessionTest, PortInUseShowsTheErrorBox) {
    CSessionContext other;
    CSessionSocket socket(other);
    socket.Start(m_nPort);  // taken by the fixture's socket
    EXPECT_EQ(socket.WaitUntilBound(), 0);
    const auto boxes = m_wnd.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    // The old text first, then the port and the reason in words.
    const std::string szText = Cp932ToUtf8(boxes[0].szText);
    const std::string szStart = "非同期ソケットエラー:" + std::to_string(EADDRINUSE);
    EXPECT_EQ(szText.rfind(szStart, 0), 0u) << szText;
    EXPECT_NE(szText.find("port " + std::to_string(m_nPort)), std::string::npos) << szText;
    EXPECT_NE(szText.find(std::strerror(EADDRINUSE)), std::string::npos) << szText;
    EXPECT_EQ(Cp932ToUtf8(boxes[0].szCaption), "たるばね v1.20 b22d");
    EXPECT_EQ(boxes[0].eIcon, EMessageIcon::Error);
}

TEST_F(SessionTest, HelloShorterThanARecordGetsNoSlotAndNoAnswer) {
    m_ctx.m_bServerMode = true;
    CUdpPeer a;
    Hello(a, "abcdefghijklmnop");       // fills the slot's record
    Deliver(a, PKT_HELLO, {'z', 'z'});  // a 2-byte hello changes nothing
    EXPECT_EQ(RecordName(m_ctx.m_ClientList.GetPresence(0)), "abcdefghijklmnop");
    CUdpPeer b;
    Deliver(b, PKT_HELLO, std::vector<uint8_t>(sizeof(PresenceRecord) - 1, 'b'));
    Deliver(b, PKT_HELLO, {});
    EXPECT_EQ(m_ctx.m_ClientList.Find(b.Address()), NO_SLOT);
    OnPresenceTick(m_ctx);  // the status text goes to the roster only
    EXPECT_TRUE(b.Drain(100).empty());
    Deliver(b, PKT_HELLO, std::vector<uint8_t>(sizeof(PresenceRecord), 'b'));
    EXPECT_EQ(m_ctx.m_ClientList.Find(b.Address()), 1);
}

class ServerVoiceTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        m_ctx.m_bServerMode = true;
        m_ctx.m_bListen = true;
        Hello(m_a, "A");
        Hello(m_b, "B");
        Hello(m_c, "C");
    }
    CUdpPeer m_a, m_b, m_c;
};

TEST_F(ServerVoiceTest, HolderIsRelayedToEveryOtherSlotAndNotBack) {
    const std::vector<uint8_t> block = AdpcmBlock();
    Deliver(m_a, PKT_VOICE_ADPCM, block);
    for (const CUdpPeer* p : {&m_b, &m_c}) {
        auto voice = OfType(p->Drain(), PKT_VOICE_ADPCM);
        ASSERT_EQ(voice.size(), 1u);
        EXPECT_EQ(Payload(voice[0]), block);
    }
    EXPECT_TRUE(m_a.Drain(100).empty());
    EXPECT_EQ(m_ctx.m_nFloorHolder.load(), 0);
    EXPECT_EQ(m_ctx.m_nFloorTimer.load(), FLOOR_HOLD);
    EXPECT_EQ(m_playback.Writes(), std::vector<int>{2048});  // the server plays it too
    EXPECT_EQ(m_wnd.Meter(IDC_SPK_METER).size(), 1u);
}

TEST_F(ServerVoiceTest, OtherSpeakerGetsOneBusyPerPacketUntilTwoTicksPass) {
    Deliver(m_a, PKT_VOICE_ADPCM, AdpcmBlock());
    for (int i = 0; i < 3; ++i) {
        Deliver(m_b, PKT_VOICE_MP3, {0xFF, 0xFB});
    }
    auto toB = m_b.Drain();
    EXPECT_EQ(OfType(toB, PKT_FLOOR_BUSY).size(), 3u);
    EXPECT_TRUE(OfType(toB, PKT_FLOOR_BUSY)[0].abData.size() == 8);
    EXPECT_TRUE(OfType(m_c.Drain(), PKT_VOICE_MP3).empty());  // rejected packets go no further

    OnPresenceTick(m_ctx);
    Deliver(m_b, PKT_VOICE_ADPCM, AdpcmBlock());  // one tick: still A's
    EXPECT_EQ(OfType(m_b.Drain(), PKT_FLOOR_BUSY).size(), 1u);
    OnPresenceTick(m_ctx);
    Deliver(m_b, PKT_VOICE_ADPCM, AdpcmBlock());  // two ticks: free, B takes it
    EXPECT_TRUE(OfType(m_b.Drain(), PKT_FLOOR_BUSY).empty());
    EXPECT_EQ(m_ctx.m_nFloorHolder.load(), 1);
    EXPECT_EQ(OfType(m_a.Drain(), PKT_VOICE_ADPCM).size(), 1u);
}

struct SRule6Case {
    const char* pszName;
    bool bOperatorHolds;
};

class Rule6Test : public ServerVoiceTest, public ::testing::WithParamInterface<SRule6Case> {};

// A sender outside the roster (its voice arrives with no slot) is not the operator: it is not
// relayed, not played, not answered and takes nothing.
TEST_P(Rule6Test, SenderWithoutSlotIsDropped) {
    if (GetParam().bOperatorHolds) {
        ASSERT_TRUE(TakeFloorForOnAir(m_ctx));
    }
    const int nTimer = m_ctx.m_nFloorTimer.load();
    const int nHolder = m_ctx.m_nFloorHolder.load();
    CUdpPeer stranger;
    Deliver(stranger, PKT_VOICE_ADPCM, AdpcmBlock());
    Deliver(stranger, PKT_VOICE_MP3, std::vector<uint8_t>(4000, 0xFF));
    for (const CUdpPeer* p : {&m_a, &m_b, &m_c}) {
        EXPECT_TRUE(p->Drain(100).empty());
    }
    EXPECT_EQ(m_ctx.m_nFloorHolder.load(), nHolder);
    EXPECT_EQ(m_ctx.m_nFloorTimer.load(), nTimer);
    EXPECT_TRUE(stranger.Drain(100).empty());
    EXPECT_TRUE(m_playback.Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(FreeOrOperator, Rule6Test,
                         ::testing::Values(SRule6Case{"free", false}, SRule6Case{"operator", true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(ServerVoiceTest, TrackInformationOnlyFromTheHolder) {
    Deliver(m_a, PKT_VOICE_ADPCM, AdpcmBlock());
    m_a.Drain(50);
    m_b.Drain(50);
    m_c.Drain(50);

    Deliver(m_b, PKT_TRACK_INFO, {'n', 'o', 0});  // not the holder: nothing
    EXPECT_TRUE(OfType(m_c.Drain(100), PKT_TRACK_RELAY).empty());

    Deliver(m_a, PKT_TRACK_INFO, {'s', 'o', 'n', 'g', 0, 'x'});
    for (const CUdpPeer* p : {&m_a, &m_b, &m_c}) {  // the holder's own slot included
        auto relay = OfType(p->Drain(), PKT_TRACK_RELAY);
        ASSERT_EQ(relay.size(), 1u);
        EXPECT_EQ(Payload(relay[0]), (std::vector<uint8_t>{'s', 'o', 'n', 'g', 0, 'x'}));
    }
    const auto texts = m_wnd.Texts(IDC_TRACKINFO);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "song"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "no"), texts.end());
}

TEST_F(ServerVoiceTest, ListenOffRelaysAndRecordsButDoesNotPlay) {
    m_ctx.m_bListen = false;
    Deliver(m_a, PKT_VOICE_ADPCM, AdpcmBlock());
    EXPECT_EQ(OfType(m_b.Drain(), PKT_VOICE_ADPCM).size(), 1u);
    EXPECT_TRUE(m_playback.Writes().empty());
    EXPECT_TRUE(m_wnd.Meter(IDC_SPK_METER).empty());
}

// Encodes 256 samples of a square wave of the given amplitude into one block.
std::vector<uint8_t> AdpcmOf(int nAmplitude) {
    std::vector<int16_t> samples(ADPCM_BLOCK_SAMPLES);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>((i % 32 < 16) ? nAmplitude : -nAmplitude);
    }
    std::vector<uint8_t> block(ADPCM_BLOCK_SIZE);
    int16_t nPredictor = 0;
    int nIndex = 0;
    AdpcmEncode(block.data(), samples.data(), ADPCM_BLOCK_SAMPLES, nPredictor, nIndex);
    return block;
}

TEST_F(SessionTest, BacklogIsShedInPausesNeverInSpeech) {
    m_ctx.m_bListen = true;
    struct SCase {
        int nQueued;
        int nAmplitude;
        bool bPlayed;
    };
    const SCase aCases[] = {
        {0, 0, true},                            // no backlog: silence is played as it comes
        {LATENCY_QUEUE_BLOCKS, 0, true},         // a short queue is normal jitter
        {LATENCY_QUEUE_BLOCKS + 1, 0, false},    // a backlog: the pause is shortened
        {LATENCY_QUEUE_BLOCKS + 5, 8000, true},  // speech is never dropped here
        {LATENCY_QUEUE_BLOCKS + 5, 0, true},     // nor the quiet end of a word
        {LATENCY_QUEUE_BLOCKS + 5, 0, false},    // but the pause after it is shortened
    };
    size_t nWrites = 0;
    for (const SCase& c : aCases) {
        m_playback.SetQueued(c.nQueued);
        Deliver(m_barrier, PKT_VOICE_ADPCM, AdpcmOf(c.nAmplitude));
        nWrites += c.bPlayed ? 1 : 0;
        EXPECT_EQ(m_playback.Writes().size(), nWrites) << c.nQueued << " " << c.nAmplitude;
    }
    EXPECT_EQ(m_wnd.Meter(IDC_SPK_METER).size(), 6u);  // the meter sees every block
}

TEST_F(SessionTest, ShortAdpcmBlockIsDropped) {
    m_ctx.m_bListen = true;
    m_ctx.m_nLinkTimer = 4;
    Deliver(m_barrier, PKT_VOICE_ADPCM, std::vector<uint8_t>(ADPCM_BLOCK_SIZE - 1, 0));
    EXPECT_TRUE(m_playback.Writes().empty());
}

TEST_F(SessionTest, ClientFollowsWhoeverAnsweredLast) {
    CUdpPeer server, peer;
    const std::vector<uint8_t> block = AdpcmBlock();

    Deliver(server, PKT_SERVER_TEXT, {'h', 'i', '\n', 0});
    EXPECT_TRUE(m_ctx.m_bServerLink.load());
    SendVoiceToPeers(m_ctx, PKT_VOICE_ADPCM, block.data(), ADPCM_BLOCK_SIZE);
    EXPECT_EQ(OfType(server.Drain(), PKT_VOICE_ADPCM).size(), 1u);

    Hello(peer, "P");
    EXPECT_FALSE(m_ctx.m_bServerLink.load());
    SendVoiceToPeers(m_ctx, PKT_VOICE_ADPCM, block.data(), ADPCM_BLOCK_SIZE);
    EXPECT_EQ(OfType(peer.Drain(), PKT_VOICE_ADPCM).size(), 1u);
    EXPECT_TRUE(OfType(server.Drain(100), PKT_VOICE_ADPCM).empty());

    OnPresenceTick(m_ctx);
    EXPECT_EQ(m_wnd.Text(IDC_STATUS).rfind("Mode: p2p client\nP\nLINK: OK.\n", 0), 0u);

    m_ctx.m_nLinkTimer = 0;  // no link: nothing is sent
    SendVoiceToPeers(m_ctx, PKT_VOICE_ADPCM, block.data(), ADPCM_BLOCK_SIZE);
    EXPECT_TRUE(OfType(peer.Drain(100), PKT_VOICE_ADPCM).empty());
}

TEST_F(SessionTest, ServerTextIsCutInsideItsBuffer) {
    std::vector<uint8_t> longText(3000, 'a');
    Deliver(m_barrier, PKT_SERVER_TEXT, longText);
    EXPECT_EQ(m_ctx.m_Texts.GetServerText().size(), 1023u);
}

TEST_F(SessionTest, BusyAndPreemptShowTheirTexts) {
    const std::pair<int, const char*> aCases[] = {
        {PKT_FLOOR_BUSY, "誰かが放送中。\nチャンネルが空くまでまってちょ。"},
        {PKT_FLOOR_PREEMPT, "管理者権限により...\nちょっと放送チャンネルあけてね。"},
    };
    for (const auto& [nType, pszText] : aCases) {
        Deliver(m_barrier, nType, {});
        EXPECT_EQ(Cp932ToUtf8(m_wnd.Text(IDC_STATUS)), pszText);
    }
}

}  // namespace
