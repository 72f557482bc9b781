// Return routability through real sockets: a party that never shows it receives our datagrams
// (as with a forged source address) gets back no more bytes than it sent, whatever it sends and
// for how many ticks, in the server role and in the client role; the address check binds to the
// address and port it was sent to; a client's voice goes only to an address that has shown it,
// and a client plays voice only from the party it is linked to.
#include "AdpcmCodec.h"
#include "SessionFixture.h"

namespace {

size_t TotalBytes(const std::vector<SDatagram>& all) {
    size_t n = 0;
    for (const SDatagram& d : all) {
        n += d.abData.size();
    }
    return n;
}

std::vector<uint8_t> NamedHello(const char* pszName) {
    std::vector<uint8_t> payload(2 * sizeof(PresenceRecord), 0);
    std::memcpy(payload.data(), pszName, std::strlen(pszName));
    payload[17] = 1;
    return payload;
}

// Every hello size a sender may pick, for a few ticks: the bytes back stay at most the bytes sent.
TEST_F(SessionTest, SilentSenderNeverGetsMoreThanItSent) {
    for (const bool bServer : {true, false}) {
        SCOPED_TRACE(bServer ? "server" : "client");
        m_ctx.m_bServerMode = bServer;
        m_ctx.m_bOnAir = true;  // a client on the air sends track lines and voice too
        CUdpPeer spoofed;
        size_t nSent = 0;
        for (int nTick = 0; nTick < 5; ++nTick) {
            for (const size_t nPayload : {size_t{20}, size_t{40}, size_t{19}, size_t{1000}}) {
                std::vector<uint8_t> payload(nPayload, 0);
                std::memcpy(payload.data(), "mallory", 7);
                Deliver(spoofed, PKT_HELLO, payload);
                nSent += PACKET_HEADER_SIZE + nPayload;
            }
            OnPresenceTick(m_ctx);
            SendVoiceToPeers(m_ctx, PKT_VOICE_ADPCM, std::vector<uint8_t>(132, 1).data(), 132);
        }
        const std::vector<SDatagram> back = spoofed.Drain(200);
        EXPECT_LE(TotalBytes(back), nSent);
        EXPECT_FALSE(back.empty()) << "the address check should have gone out";
        for (const SDatagram& d : back) {
            EXPECT_EQ(d.abData.size(), PACKET_HEADER_SIZE + sizeof(PresenceRecord));
        }
        EXPECT_EQ(m_ctx.m_ClientList.Find(spoofed.Address()), NO_SLOT);
        EXPECT_NE(m_socket.GetRemoteAddress().sin_port, spoofed.Address().sin_port);
        m_barrier.Drain(50);
    }
}

// 16 ports of one host, one hello each: what they get back together is at most what they sent.
TEST_F(SessionTest, ManyPortsOfOneHostGetNoMoreThanTheySent) {
    m_ctx.m_bServerMode = true;
    std::vector<std::unique_ptr<CUdpPeer>> ports;
    for (int i = 0; i < 16; ++i) {
        ports.push_back(std::make_unique<CUdpPeer>());
        Deliver(*ports.back(), PKT_HELLO, NamedHello("x"));
    }
    for (int nTick = 0; nTick < 4; ++nTick) {
        OnPresenceTick(m_ctx);
    }
    size_t nBack = 0;
    for (const auto& p : ports) {
        nBack += TotalBytes(p->Drain(50));
    }
    EXPECT_LE(nBack, 16 * (PACKET_HEADER_SIZE + 2 * sizeof(PresenceRecord)));
}

// The check is bound to the address and port it went to: another port of the same host, a made
// up cookie and a check copied into the first record all earn no slot.
TEST_F(SessionTest, AddressCheckWorksOnlyForItsOwnAddress) {
    m_ctx.m_bServerMode = true;
    CUdpPeer asked;
    CUdpPeer other;
    Deliver(asked, PKT_HELLO, NamedHello("asked"));
    const auto check = asked.TakeArrived(IsAddressCheckDatagram);
    ASSERT_TRUE(check);
    const std::vector<uint8_t> record(check->abData.begin() + PACKET_HEADER_SIZE,
                                      check->abData.end());

    std::vector<uint8_t> echo = NamedHello("other");
    std::copy(record.begin(), record.end(), echo.begin() + sizeof(PresenceRecord));
    Deliver(other, PKT_HELLO, echo);
    EXPECT_EQ(m_ctx.m_ClientList.Find(other.Address()), NO_SLOT) << "another port's check";

    std::vector<uint8_t> forged = echo;
    forged[sizeof(PresenceRecord) + 5] ^= 0x40;
    Deliver(asked, PKT_HELLO, forged);
    EXPECT_EQ(m_ctx.m_ClientList.Find(asked.Address()), NO_SLOT) << "a changed cookie";

    std::vector<uint8_t> first = record;
    first.resize(2 * sizeof(PresenceRecord), 0);
    Deliver(asked, PKT_HELLO, first);
    EXPECT_EQ(m_ctx.m_ClientList.Find(asked.Address()), NO_SLOT) << "the check as own record";

    std::vector<uint8_t> good = NamedHello("asked");
    std::copy(record.begin(), record.end(), good.begin() + sizeof(PresenceRecord));
    Deliver(asked, PKT_HELLO, good);
    EXPECT_EQ(m_ctx.m_ClientList.Find(asked.Address()), 0);
    EXPECT_EQ(RecordName(m_ctx.m_ClientList.GetPresence(0)), "asked");
}

// A client sends its voice to a peer only once the peer has brought the check back; the
// server's check, from the address the client's hellos go to, rides back in the next hello
// without making the client a peer of its server.
TEST_F(SessionTest, ClientVoiceGoesOnlyToAnAddressThatShowedIt) {
    CUdpPeer peer;
    Deliver(peer, PKT_HELLO, NamedHello("peer"));
    const std::vector<uint8_t> block(ADPCM_BLOCK_SIZE, 7);
    SendVoiceToPeers(m_ctx, PKT_VOICE_ADPCM, block.data(), ADPCM_BLOCK_SIZE);
    EXPECT_TRUE(OfType(peer.Drain(100), PKT_VOICE_ADPCM).empty());
    EXPECT_TRUE(OfType(m_barrier.Drain(100), PKT_VOICE_ADPCM).empty()) << "no link yet";

    DeliverHello(peer, NamedHello("peer"));  // now with the check carried back
    SendVoiceToPeers(m_ctx, PKT_VOICE_ADPCM, block.data(), ADPCM_BLOCK_SIZE);
    EXPECT_EQ(OfType(peer.Drain(100), PKT_VOICE_ADPCM).size(), 1u);

    // The configured server (the barrier's address) asks; the client's next hello answers.
    PresenceRecord check{};
    check.szName[1] = 'k';
    check.bReserved = PRESENCE_ADDRESS_CHECK;
    m_socket.SetRemote("127.0.0.1", m_barrier.Port());
    const auto* pCheck = reinterpret_cast<const uint8_t*>(&check);
    Deliver(m_barrier, PKT_HELLO, std::vector<uint8_t>(pCheck, pCheck + sizeof check));
    EXPECT_EQ(m_socket.GetRemoteAddress().sin_port, htons(static_cast<uint16_t>(m_barrier.Port())));
    OnPresenceTick(m_ctx);
    const auto hellos = OfType(m_barrier.Drain(100), PKT_HELLO);
    ASSERT_EQ(hellos.size(), 1u);
    const std::vector<uint8_t> sent = Payload(hellos[0]);
    ASSERT_EQ(sent.size(), 2 * sizeof check);
    EXPECT_EQ(std::memcmp(sent.data() + sizeof check, &check, sizeof check), 0);
}

// A client plays voice only from the party it is linked to: not before the link, not from another
// port of that host, not from anyone else (a forged sender cannot talk into the client's ears).
TEST_F(SessionTest, ClientPlaysVoiceOnlyFromItsLinkedParty) {
    m_ctx.m_bListen = true;
    CUdpPeer stranger;
    CUdpPeer otherPortOfHost;  // 127.0.0.1 as well: the configured host's address
    struct SCase {
        const char* pszName;
        bool bLinked;
        const CUdpPeer* pFrom;
        bool bPlayed;
    };
    const SCase aCases[] = {
        {"linked, from the linked party", true, &m_barrier, true},
        {"not linked, from the configured address", false, &m_barrier, false},
        {"linked, from another port of the host", true, &otherPortOfHost, false},
        {"linked, from a stranger", true, &stranger, false},
    };
    const std::vector<uint8_t> block(ADPCM_BLOCK_SIZE, 0x11);
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_ctx.m_nLinkTimer = c.bLinked ? 4 : 0;
        const size_t nBefore = m_playout.Pushed();
        Deliver(*c.pFrom, PKT_VOICE_ADPCM, block);
        EXPECT_EQ(m_playout.Pushed() - nBefore, c.bPlayed ? 1u : 0u);
    }
}

}  // namespace
