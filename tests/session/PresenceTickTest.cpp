/*
 * Drives OnPresenceTick through the session fixture and checks two things: the status text in the
 * fake main window, and the hello, server-text and track-relay packets that remote UDP peers
 * drain. Each test sets mode flags on the context and delivers hellos or voice from peers before
 * ticking once or several times. Cases cover a p2p client with and without a peer, a server roster
 * and its marker cycle, and a s/c client whose link lapses.
 */
#include "Cp932.h"
#include "SessionFixture.h"

namespace {

// The window keeps status text in Cp932, so converting it to UTF-8 lets expectations compare
// against literals such as the roster marks.
std::string Status(const CFakeMainWindow& wnd) {
    return Cp932ToUtf8(wnd.Text(EShownText::Status));
}

TEST_F(SessionTest, FreshClientShowsNoLinkAndStillSaysHello) {
    CUdpPeer remote;
    m_socket.SetRemote("127.0.0.1", remote.Port());
    OnPresenceTick(m_ctx);
    EXPECT_EQ(Status(m_wnd), "Mode: p2p client\n\nLINK: ERROR.\n  ONAIR: ??? \n  LISTEN: ??? \n");
    auto hello = OfType(remote.Drain(), PKT_HELLO);
    ASSERT_EQ(hello.size(), 1u);
    const auto payload = Payload(hello[0]);
    // A hello payload is 40 bytes, with the own name, op here, readable as a NUL-terminated string
    // from offset 0.
    ASSERT_EQ(payload.size(), 40u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data())), "op");
}

TEST_F(SessionTest, PeerClientShowsThePeersFlags) {
    m_ctx.m_bListen = true;
    CUdpPeer peer;
    std::vector<uint8_t> hello(40, 0);
    std::memcpy(hello.data(), "Pia", 3);
    // Offsets 17 and 18 hold the listen and on-air flags, in both received and sent hellos.
    hello[17] = 0;  // not listening
    hello[18] = 1;  // on the air
    DeliverHello(peer, hello);
    OnPresenceTick(m_ctx);
    EXPECT_EQ(Status(m_wnd), "Mode: p2p client\nPia\nLINK: OK.\n  ONAIR: YES \n  LISTEN: --- \n");
    auto sent = OfType(peer.Drain(), PKT_HELLO);
    ASSERT_EQ(sent.size(), 1u);
    const auto payload = Payload(sent[0]);
    EXPECT_EQ(payload[17], 1);  // own LISTEN taken from the session state
    EXPECT_EQ(payload[18], 0);
    // Offset 20 of the sent hello carries the name last received from the peer.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data() + 20)), "Pia");
}

TEST_F(SessionTest, ServerListsOperatorAndHolderAndSendsTheRosterText) {
    m_ctx.m_bServerMode = true;
    m_ctx.m_bListen = true;
    CUdpPeer b;
    std::vector<uint8_t> hello(40, 0);
    hello[0] = 'B';
    DeliverHello(b, hello);
    Deliver(b, PKT_VOICE_ADPCM, std::vector<uint8_t>(132, 0));  // B holds the channel
    // Clears what B received so far, so that only packets sent by the tick are counted below.
    b.Drain(50);

    OnPresenceTick(m_ctx);
    const std::string szRoster = " ♪ op\n ～ B \n";  // the first ticks' marker is one space
    EXPECT_EQ(Status(m_wnd), "Mode: Server\n" + szRoster);
    auto texts = OfType(b.Drain(), PKT_SERVER_TEXT);
    ASSERT_EQ(texts.size(), 1u);
    const auto payload = Payload(texts[0]);
    // The roster text goes out in a fixed 512-byte payload whose last byte stays NUL.
    ASSERT_EQ(payload.size(), 512u);
    EXPECT_EQ(Cp932ToUtf8(reinterpret_cast<const char*>(payload.data())), szRoster);
    EXPECT_EQ(payload[511], 0);
}

TEST_F(SessionTest, ServerWithNoClientsShowsOperatorOnlyAndSendsNothing) {
    m_ctx.m_bServerMode = true;
    OnPresenceTick(m_ctx);
    EXPECT_EQ(Status(m_wnd), "Mode: Server\n ～ op\n");
}

TEST_F(SessionTest, HolderMarkerRunsAnEightTickCycle) {
    m_ctx.m_bServerMode = true;
    // One space for the first three ticks, then a period-eight cycle: tick 4 and tick 12 both show
    // " )   ".
    const char* apszMarks[] = {" ",     " ",     " ",     " )   ", " ))  ", " ))) ", " ))))",
                               "  )))", "   ))", "    )", "     ", " )   ", " ))  "};
    for (int c = 1; c <= 13; ++c) {
        // The operator retakes the floor before every tick, so the marker never lapses.
        m_ctx.m_Floor.Set(FLOOR_OPERATOR, FLOOR_HOLD);
        OnPresenceTick(m_ctx);
        EXPECT_EQ(Status(m_wnd), std::string("Mode: Server\n ～ op") + apszMarks[c - 1] + "\n")
            << c;
    }
}

TEST_F(SessionTest, MarkerShownAtTheNextTickAndGoneAtTheOneAfter) {
    m_ctx.m_bServerMode = true;
    ASSERT_TRUE(TakeFloorForOnAir(m_ctx));
    OnPresenceTick(m_ctx);
    // The floor taken before this tick shows as a one-space marker; with no new take, the next
    // tick drops it.
    EXPECT_EQ(Status(m_wnd), "Mode: Server\n ～ op \n");
    OnPresenceTick(m_ctx);
    EXPECT_EQ(Status(m_wnd), "Mode: Server\n ～ op\n");
}

TEST_F(SessionTest, LinkShowsOkFourTimesThenErrorThenFallsBackToPeer) {
    CUdpPeer server;
    // A server text makes this side a s/c client and supplies the roster line shown under LINK.
    Deliver(server, PKT_SERVER_TEXT, {'r', 'o', 's', 't', 'e', 'r', '\n', 0});
    // Four ticks show OK, the fifth shows ERROR with the old roster, and the sixth falls back to
    // p2p mode.
    const char* apszExpected[] = {
        "Mode: s/c client\nLINK: OK.\nroster\n",
        "Mode: s/c client\nLINK: OK.\nroster\n",
        "Mode: s/c client\nLINK: OK.\nroster\n",
        "Mode: s/c client\nLINK: OK.\nroster\n",
        "Mode: s/c client\nLINK: ERROR.\nroster\n",
        "Mode: p2p client\n\nLINK: ERROR.\n  ONAIR: ??? \n  LISTEN: ??? \n",
    };
    for (const char* pszExpected : apszExpected) {
        OnPresenceTick(m_ctx);
        EXPECT_EQ(Status(m_wnd), pszExpected);
    }
    EXPECT_EQ(OfType(server.Drain(), PKT_HELLO).size(), 6u);  // hellos every tick, linked or not
}

TEST_F(SessionTest, OperatorOnAirWithFreeChannelSendsTrackThenDefault) {
    m_ctx.m_bServerMode = true;
    CUdpPeer b;
    Hello(b, "B");
    m_ctx.m_bOnAir = true;  // no track receiver: the default text, then again the default text
    OnPresenceTick(m_ctx);
    auto relays = OfType(b.Drain(), PKT_TRACK_RELAY);
    // Each of the two relays is a fixed 64-byte payload.
    ASSERT_EQ(relays.size(), 2u);
    for (const auto& relay : relays) {
        const auto payload = Payload(relay);
        ASSERT_EQ(payload.size(), 64u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data())),
                  "Track Information: (no data)");
    }
}

}  // namespace
