/*
 * Tests of the session engine through real UDP sockets on loopback, built on the SessionTest
 * fixture. Each test sets the context's mode and flags, sends packets from CUdpPeer parties, and
 * then checks four things: what each party drained, the roster slots, the floor holder and timer,
 * and what reached the playout buffer and the window. The server tests cover roster limits, which
 * senders are heard, and relay rules. The client tests cover which remote voice goes to and how
 * received ADPCM is played out.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "AdpcmCodec.h"
#include "Cp932.h"
#include "SessionFixture.h"

namespace {

// A full-size block with every byte 0x17. Its content does not matter where only routing and
// counts are checked.
std::vector<uint8_t> AdpcmBlock() {
    return std::vector<uint8_t>(ADPCM_BLOCK_SIZE, 0x17);
}

// Every one of the MAX_CLIENTS slots is filled first, so the late hello finds none free.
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
    // Byte 4 of a datagram holds its packet type, as every check in these tests reads it.
    EXPECT_EQ(got->abData[4], PKT_SERVER_TEXT);
    const auto payload = Payload(*got);
    ASSERT_EQ(payload.size(), 512u);  // no more than the status text a member gets
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data())), "Server is FULL.");
    EXPECT_EQ(m_ctx.m_ClientList.Find(late.Address()), NO_SLOT);
    // Slots follow hello order, 0 to MAX_CLIENTS-1, and the refused hello moves none of them.
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        EXPECT_EQ(m_ctx.m_ClientList.Find(clients[i]->Address()), i);
    }
}

// A second context binds the port the fixture already holds. WaitUntilBound is expected to return
// 0, and the failure reaches the fixture's window as exactly one PortUnavailable event carrying
// EADDRINUSE and the port.
TEST_F(SessionTest, PortInUseTellsTheWindowTheErrorAndThePort) {
    CSessionContext other;
    CSessionSocket socket(other);
    socket.Start(m_nPort);  // taken by the fixture's socket
    EXPECT_EQ(socket.WaitUntilBound(), 0);
    const auto events = m_wnd.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eKind, ESessionEvent::PortUnavailable);
    EXPECT_EQ(events[0].nCode, EADDRINUSE);
    EXPECT_EQ(events[0].nPort, m_nPort);
}

// A hello shorter than a PresenceRecord is ignored from a member and from a stranger alike. Only
// one of the full record's size earns a slot, here slot 1, after a's slot 0.
TEST_F(SessionTest, HelloShorterThanARecordGetsNoSlotAndNoAnswer) {
    m_ctx.m_bServerMode = true;
    CUdpPeer a;
    Hello(a, "abcdefghijklmnop");       // fills the slot's record
    Deliver(a, PKT_HELLO, {'z', 'z'});  // a 2-byte hello changes nothing
    EXPECT_EQ(RecordName(m_ctx.m_ClientList.GetPresence(0)), "abcdefghijklmnop");
    CUdpPeer b;
    // One byte short of a record, and then an empty hello; neither may create a slot.
    Deliver(b, PKT_HELLO, std::vector<uint8_t>(sizeof(PresenceRecord) - 1, 'b'));
    Deliver(b, PKT_HELLO, {});
    EXPECT_EQ(m_ctx.m_ClientList.Find(b.Address()), NO_SLOT);
    OnPresenceTick(m_ctx);  // the status text goes to the roster only
    EXPECT_TRUE(b.Drain(100).empty());
    DeliverHello(b, std::vector<uint8_t>(sizeof(PresenceRecord), 'b'));
    EXPECT_EQ(m_ctx.m_ClientList.Find(b.Address()), 1);
}

// A listening server with A, B and C in slots 0, 1 and 2, in that order.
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

// A's first block makes A the holder with a full FLOOR_HOLD timer. The block is relayed to B and C
// but not echoed to A, and one block fills exactly one ADPCM playout unit.
TEST_F(ServerVoiceTest, HolderIsRelayedToEveryOtherSlotAndNotBack) {
    const std::vector<uint8_t> block = AdpcmBlock();
    Deliver(m_a, PKT_VOICE_ADPCM, block);
    for (const CUdpPeer* p : {&m_b, &m_c}) {
        auto voice = OfType(p->Drain(), PKT_VOICE_ADPCM);
        ASSERT_EQ(voice.size(), 1u);
        EXPECT_EQ(Payload(voice[0]), block);
    }
    EXPECT_TRUE(m_a.Drain(100).empty());
    EXPECT_EQ(m_ctx.m_Floor.Holder(), 0);
    EXPECT_EQ(m_ctx.m_Floor.Timer(), FLOOR_HOLD);
    EXPECT_EQ(m_playout.Pushed(), 1u);  // the server plays it too
    EXPECT_EQ(PullFrames(CPlayoutBuffer::ADPCM_UNIT_FRAMES).nRealFrames,
              CPlayoutBuffer::ADPCM_UNIT_FRAMES);
    EXPECT_FALSE(m_wnd.Meter(ELevel::Speaker).empty());
}

// Each rejected MP3 packet from B is answered with its own 8-byte busy. Rejected packets are not
// relayed.
TEST_F(ServerVoiceTest, OtherSpeakerGetsOneBusyPerPacketUntilTwoTicksPass) {
    Deliver(m_a, PKT_VOICE_ADPCM, AdpcmBlock());
    for (int i = 0; i < 3; ++i) {
        Deliver(m_b, PKT_VOICE_MP3, {0xFF, 0xFB});
    }
    auto toB = m_b.Drain();
    EXPECT_EQ(OfType(toB, PKT_FLOOR_BUSY).size(), 3u);
    EXPECT_TRUE(OfType(toB, PKT_FLOOR_BUSY)[0].abData.size() == 8);
    EXPECT_TRUE(OfType(m_c.Drain(), PKT_VOICE_MP3).empty());  // rejected packets go no further

    // A spoke only once, so after two presence ticks without A's voice the channel is free. B's
    // next block then takes it and reaches A.
    OnPresenceTick(m_ctx);
    Deliver(m_b, PKT_VOICE_ADPCM, AdpcmBlock());  // one tick: still A's
    EXPECT_EQ(OfType(m_b.Drain(), PKT_FLOOR_BUSY).size(), 1u);
    OnPresenceTick(m_ctx);
    Deliver(m_b, PKT_VOICE_ADPCM, AdpcmBlock());  // two ticks: free, B takes it
    EXPECT_TRUE(OfType(m_b.Drain(), PKT_FLOOR_BUSY).empty());
    EXPECT_EQ(m_ctx.m_Floor.Holder(), 1);
    EXPECT_EQ(OfType(m_a.Drain(), PKT_VOICE_ADPCM).size(), 1u);
}

// Whether the server's own operator holds the channel, through TakeFloorForOnAir, before the
// stranger speaks.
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
    const int nTimer = m_ctx.m_Floor.Timer();
    const int nHolder = m_ctx.m_Floor.Holder();
    CUdpPeer stranger;
    Deliver(stranger, PKT_VOICE_ADPCM, AdpcmBlock());
    // A 4000-byte MP3 payload from the same stranger must be dropped just like the ADPCM block.
    Deliver(stranger, PKT_VOICE_MP3, std::vector<uint8_t>(4000, 0xFF));
    for (const CUdpPeer* p : {&m_a, &m_b, &m_c}) {
        EXPECT_TRUE(p->Drain(100).empty());
    }
    EXPECT_EQ(m_ctx.m_Floor.Holder(), nHolder);
    EXPECT_EQ(m_ctx.m_Floor.Timer(), nTimer);
    EXPECT_TRUE(stranger.Drain(100).empty());
    EXPECT_EQ(m_playout.Pushed(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FreeOrOperator, Rule6Test,
                         ::testing::Values(SRule6Case{"free", false}, SRule6Case{"operator", true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Track info counts only from the holder. It is relayed unchanged to every slot, and the window
// shows the text only up to the first zero byte, so "song" appears and the trailing 'x' does not.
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
    const auto texts = m_wnd.Texts(EShownText::TrackInfo);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "song"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "no"), texts.end());
}

// With listening off, the block is still relayed to B, but nothing is pushed to playout. A pull of
// 4096 frames therefore comes back all silent and leaves the speaker meter empty.
TEST_F(ServerVoiceTest, ListenOffRelaysAndRecordsButDoesNotPlay) {
    m_ctx.m_bListen = false;
    Deliver(m_a, PKT_VOICE_ADPCM, AdpcmBlock());
    EXPECT_EQ(OfType(m_b.Drain(), PKT_VOICE_ADPCM).size(), 1u);
    EXPECT_EQ(m_playout.Pushed(), 0u);
    EXPECT_EQ(PullFrames(4096).nSilentFrames, 4096);
    EXPECT_TRUE(m_wnd.Meter(ELevel::Speaker).empty());
}

// A continuous ADPCM stream (one encoder state carried from block to block) of a square wave;
// blocks whose amplitude is 0 are digital silence.
struct SAdpcmStream {
    std::vector<std::vector<uint8_t>> aBlocks;
    std::vector<std::vector<int16_t>> aDecoded;  // what each block decodes to
};

// nPredictor and nIndex carry the encoder state from block to block, so the blocks form one
// stream. Each block is decoded on its own, and that output is the reference a receiver must
// reproduce.
SAdpcmStream AdpcmStream(const std::vector<int>& anAmplitudes) {
    SAdpcmStream s;
    int16_t nPredictor = 0;
    int nIndex = 0;
    int nPhase = 0;
    for (int nAmplitude : anAmplitudes) {
        std::vector<int16_t> samples(ADPCM_BLOCK_SAMPLES);
        for (int16_t& n : samples) {
            // With a period of 50 samples, samples 0 to 24 are +amplitude and 25 to 49 are
            // -amplitude, and the phase carries on across blocks.
            n = static_cast<int16_t>((nPhase++ % 50 < 25) ? nAmplitude : -nAmplitude);
        }
        std::vector<uint8_t> block(ADPCM_BLOCK_SIZE);
        AdpcmEncode(block.data(), samples.data(), ADPCM_BLOCK_SAMPLES, nPredictor, nIndex);
        std::vector<int16_t> decoded(ADPCM_BLOCK_SAMPLES);
        AdpcmDecode(decoded.data(), block.data(), ADPCM_BLOCK_SAMPLES);
        s.aBlocks.push_back(block);
        s.aDecoded.push_back(decoded);
    }
    return s;
}

// A backlog of speech that arrives at once (a stall on the way) is played whole: the playout
// buffer shortens the delay only inside pauses, never by skipping a word.
TEST_F(SessionTest, SpeechBacklogIsPlayedWhole) {
    m_ctx.m_bListen = true;
    m_ctx.m_nLinkTimer = 4;  // linked to the barrier, the configured remote
    // Twelve blocks are sent at once. The 16 unit pulls are more than enough to drain them, so
    // exactly 12 units must be real, with none shed or dropped.
    const SAdpcmStream stream = AdpcmStream(std::vector<int>(12, 8000));
    for (const auto& block : stream.aBlocks) {
        m_barrier.SendPacket(m_nPort, kCode, PKT_VOICE_ADPCM, block);
    }
    Barrier();
    int nReal = 0;
    for (int i = 0; i < 16; ++i) {
        nReal += PullFrames(CPlayoutBuffer::ADPCM_UNIT_FRAMES).nRealFrames;
    }
    EXPECT_EQ(nReal, 12 * CPlayoutBuffer::ADPCM_UNIT_FRAMES);
    const SPlayoutCounters c = m_playout.Counters(EPlayoutCodec::Adpcm);
    EXPECT_EQ(c.nPlayed, 12u);
    EXPECT_EQ(c.nShed, 0u);
    EXPECT_EQ(c.nDroppedLate + c.nDroppedOverflow, 0u);
    EXPECT_FALSE(m_wnd.Meter(ELevel::Speaker).empty());  // the meter follows what is played
}

// Two blocks that overtook each other on the way are played in the order they were coded.
TEST_F(SessionTest, ReorderedAdpcmPairPlaysInOrder) {
    m_ctx.m_bListen = true;
    m_ctx.m_nLinkTimer = 4;  // linked to the barrier, the configured remote
    std::vector<int> anAmplitudes;
    for (int i = 0; i < 6; ++i) {
        anAmplitudes.push_back(2000 + 1000 * i);  // each block louder: they cannot be confused
    }
    const SAdpcmStream stream = AdpcmStream(anAmplitudes);
    // Blocks 2 and 3 are sent swapped. Each later block is louder, so a block played out of order
    // would fail the sample comparison.
    for (int b : {0, 1, 3, 2, 4, 5}) {
        m_barrier.SendPacket(m_nPort, kCode, PKT_VOICE_ADPCM, stream.aBlocks[b]);
    }
    Barrier();
    // Frames are stereo and interleaved, so a unit holds two samples per frame.
    std::vector<int16_t> aUnit(2 * CPlayoutBuffer::ADPCM_UNIT_FRAMES);
    for (size_t b = 0; b < stream.aBlocks.size(); ++b) {
        SPullInfo info;
        m_playout.Pull(aUnit.data(), CPlayoutBuffer::ADPCM_UNIT_FRAMES, &info);
        ASSERT_EQ(info.nRealFrames, CPlayoutBuffer::ADPCM_UNIT_FRAMES) << "unit " << b;
        // Upsampled 2x: every odd left sample is an original one (the volume stage is 0 dB).
        for (int k = 0; k < ADPCM_BLOCK_SAMPLES; ++k) {
            // Frame 2k+1's left sample sits at index 2*(2k+1) = 4k+2. For example, k=0 reads index
            // 2, which is frame 1.
            ASSERT_EQ(aUnit[static_cast<size_t>(4 * k + 2)], stream.aDecoded[b][k])
                << "unit " << b << " sample " << k;
        }
    }
    // No concealment means neither swapped block was treated as lost.
    EXPECT_EQ(m_playout.Counters(EPlayoutCodec::Adpcm).nConcealed, 0u);
}

// A block one byte short of ADPCM_BLOCK_SIZE never reaches playout, even with the link up.
TEST_F(SessionTest, ShortAdpcmBlockIsDropped) {
    m_ctx.m_bListen = true;
    m_ctx.m_nLinkTimer = 4;
    Deliver(m_barrier, PKT_VOICE_ADPCM, std::vector<uint8_t>(ADPCM_BLOCK_SIZE - 1, 0));
    EXPECT_EQ(m_playout.Pushed(), 0u);
}

TEST_F(SessionTest, ClientFollowsWhoeverAnsweredLast) {
    CUdpPeer server, peer;
    const std::vector<uint8_t> block = AdpcmBlock();

    // A server text makes the sender the server, and voice then goes to it.
    Deliver(server, PKT_SERVER_TEXT, {'h', 'i', '\n', 0});
    EXPECT_TRUE(m_ctx.m_bServerLink.load());
    SendVoiceToPeers(m_ctx, PKT_VOICE_ADPCM, block.data(), ADPCM_BLOCK_SIZE);
    EXPECT_EQ(OfType(server.Drain(), PKT_VOICE_ADPCM).size(), 1u);

    // A hello from another party turns the client into a p2p client of that party. The server link
    // is cleared, and voice now goes only to the peer.
    Hello(peer, "P");
    EXPECT_FALSE(m_ctx.m_bServerLink.load());
    SendVoiceToPeers(m_ctx, PKT_VOICE_ADPCM, block.data(), ADPCM_BLOCK_SIZE);
    EXPECT_EQ(OfType(peer.Drain(), PKT_VOICE_ADPCM).size(), 1u);
    EXPECT_TRUE(OfType(server.Drain(100), PKT_VOICE_ADPCM).empty());

    OnPresenceTick(m_ctx);
    // The status text must begin with the mode, the peer's name and the link line.
    EXPECT_EQ(m_wnd.Text(EShownText::Status).rfind("Mode: p2p client\nP\nLINK: OK.\n", 0), 0u);

    // With the link timer at zero, SendVoiceToPeers sends to nobody.
    m_ctx.m_nLinkTimer = 0;  // no link: nothing is sent
    SendVoiceToPeers(m_ctx, PKT_VOICE_ADPCM, block.data(), ADPCM_BLOCK_SIZE);
    EXPECT_TRUE(OfType(peer.Drain(100), PKT_VOICE_ADPCM).empty());
}

// A 3000-byte server text is kept to 1023 characters.
TEST_F(SessionTest, ServerTextIsCutInsideItsBuffer) {
    std::vector<uint8_t> longText(3000, 'a');
    Deliver(m_barrier, PKT_SERVER_TEXT, longText);
    EXPECT_EQ(m_ctx.m_Texts.GetServerText().size(), 1023u);
}

TEST_F(SessionTest, BusyAndPreemptAreToldToTheWindow) {
    const std::pair<int, ESessionEvent> aCases[] = {
        {PKT_FLOOR_BUSY, ESessionEvent::ChannelBusy},
        {PKT_FLOOR_PREEMPT, ESessionEvent::ChannelPreempted},
    };
    // Events accumulate, so back() is the one the packet just delivered.
    for (const auto& [nType, eEvent] : aCases) {
        Deliver(m_barrier, nType, {});
        ASSERT_FALSE(m_wnd.Events().empty());
        EXPECT_EQ(m_wnd.Events().back().eKind, eEvent);
    }
}

}  // namespace
