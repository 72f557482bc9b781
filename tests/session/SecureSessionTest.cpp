// Secure mode through real sockets on 127.0.0.1: a sealed server with members, a member-less
// party (plain, or sealed with another passphrase) that must neither be heard, nor take the
// channel, nor get a single byte back; a relay that seals each block for each member with that
// member's keys; and a sealed client that links only to a sealed server.

#include <algorithm>

#include "AdpcmCodec.h"
#include "SecurePeer.h"
#include "SessionFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SParty = CSecurePeer;

SSecureKey Key(const char* pszPassphrase, uint32_t nCode) {
    SSecureKey key;
    EXPECT_EQ(DeriveSecureKey(pszPassphrase, std::strlen(pszPassphrase), nCode,
                              ESecureKeyCost::Minimum, key),
              0);
    return key;
}

bool IsLinkType(uint8_t nType) {
    return nType >= PKT_LINK_INIT && nType <= PKT_LINK_DATA;
}

Bytes HelloPayload(const char* pszName) {
    Bytes payload(40, 0);
    std::memcpy(payload.data(), pszName, std::strlen(pszName));
    payload[17] = 1;
    return payload;
}

class SecureSessionTest : public SessionTest {
protected:
    static constexpr const char* kPassphrase = "three blind mice";

    void SetUp() override {
        SessionTest::SetUp();
        m_socket.SetSecureKey(&m_key);
        m_socket.SetBarrierPort(m_barrierParty.peer.Port());
    }
    // The fixture's barrier, sealed: a plain one would be dropped like any plain datagram.
    void SealedBarrier() {
        const std::string szMark = "#sealed" + std::to_string(++m_nBarrier);
        const Bytes payload(szMark.begin(), szMark.end());
        m_barrierParty.Send(m_nPort, CBarrierSessionSocket::kBarrierType, payload);
        ASSERT_FALSE(HasFatalFailure());
        for (int i = 0; i < 1000 && m_socket.LastMark() != szMark; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(m_socket.LastMark(), szMark);
    }

    // A member joins as a program of this protocol does: its hello is answered with a sealed
    // address check, which its next hello carries back.
    void Join(SParty& party, const char* pszName) {
        Bytes hello = HelloPayload(pszName);
        party.Send(m_nPort, PKT_HELLO, hello);
        const auto got = party.peer.Receive();
        ASSERT_TRUE(got) << "no address check came back";
        const auto check = party.Open(*got);
        ASSERT_TRUE(check) << "the address check did not open";
        ASSERT_EQ(check->first, PKT_HELLO);
        ASSERT_EQ(check->second.size(), sizeof(PresenceRecord));
        std::copy(check->second.begin(), check->second.end(), hello.begin() + 20);
        party.Send(m_nPort, PKT_HELLO, hello);
        SealedBarrier();
    }

    const SSecureKey m_key = Key(kPassphrase, kCode);
    SParty m_barrierParty{m_key};
};

TEST_F(SecureSessionTest, ServerRelaysMembersAndIgnoresEveryoneElse) {
    m_ctx.m_bServerMode = true;
    m_ctx.m_bListen = true;
    SParty alice(m_key), bob(m_key);
    SParty wrong(Key("three blind mice!", kCode));  // the code, not the passphrase
    CUdpPeer plain;                                 // the code, no secure mode at all

    // Outsiders first, while the channel is free: hellos and voice.
    plain.SendPacket(m_nPort, kCode, PKT_HELLO, HelloPayload("plain"));
    plain.SendPacket(m_nPort, kCode, PKT_VOICE_ADPCM, Bytes(ADPCM_BLOCK_SIZE, 0x11));
    EXPECT_FALSE(wrong.Link(m_nPort, 300)) << "a handshake with another passphrase completed";
    SealedBarrier();
    Join(alice, "alice");
    Join(bob, "bob");
    EXPECT_EQ(m_ctx.m_Floor.Timer(), 0) << "an outsider took the channel";
    EXPECT_EQ(m_playout.Pushed(), 0u) << "an outsider was heard";
    EXPECT_EQ(m_ctx.m_ClientList.Find(plain.Address()), NO_SLOT);
    EXPECT_EQ(m_ctx.m_ClientList.Find(wrong.peer.Address()), NO_SLOT);
    ASSERT_EQ(m_ctx.m_ClientList.Find(alice.peer.Address()), 0);
    ASSERT_EQ(m_ctx.m_ClientList.Find(bob.peer.Address()), 1);

    // A member speaks: the other hears the same block, sealed by the server.
    const Bytes voice(ADPCM_BLOCK_SIZE, 0x5A);
    alice.Send(m_nPort, PKT_VOICE_ADPCM, voice);
    SealedBarrier();
    EXPECT_EQ(m_ctx.m_Floor.Holder(), 0);
    EXPECT_EQ(m_playout.Pushed(), 1u);
    OnPresenceTick(m_ctx);  // status and track texts to the roster
    const auto toBob = bob.peer.Drain();
    int nVoice = 0;
    for (const auto& d : toBob) {
        ASSERT_GE(d.abData.size(), PACKET_HEADER_SIZE);
        EXPECT_EQ(d.abData[4], PKT_LINK_DATA) << "a datagram went out in clear";
        SDatagram replayed = d;
        auto inner = bob.Open(d);
        ASSERT_TRUE(inner) << "bob could not open a datagram of his server";
        if (inner->first == PKT_VOICE_ADPCM) {
            EXPECT_EQ(inner->second, voice);
            ++nVoice;
        }
        EXPECT_FALSE(bob.Open(replayed)) << "bob opened the same datagram twice";
    }
    EXPECT_EQ(nVoice, 1);

    // The outsider replays what it saw and reflects the server's own datagram back at it.
    for (const auto& d : toBob) {
        wrong.peer.SendTo(m_nPort, d.abData);
    }
    SealedBarrier();
    EXPECT_TRUE(OfType(alice.peer.Drain(), PKT_LINK_DATA).size() > 0);  // alice got texts
    EXPECT_TRUE(bob.peer.Drain().empty()) << "a reflected datagram was relayed";

    // A full roster answers no outsider either ("Server is FULL." goes to members only).
    for (int i = 2; i < MAX_CLIENTS; ++i) {
        m_ctx.m_ClientList.Touch(LoopbackAddress(40000 + i));
    }
    plain.SendPacket(m_nPort, kCode, PKT_HELLO, HelloPayload("plain"));
    EXPECT_FALSE(wrong.Link(m_nPort, 300));
    SealedBarrier();
    EXPECT_TRUE(plain.Drain(300).empty()) << "the plain party got bytes back";
    EXPECT_TRUE(wrong.peer.Drain(300).empty()) << "the wrong passphrase got bytes back";

    // The drops are summarised once, then not again within the minute.
    EXPECT_TRUE(m_socket.ReportSealFailures(1000));
    plain.SendPacket(m_nPort, kCode, PKT_HELLO, HelloPayload("plain"));
    SealedBarrier();
    EXPECT_FALSE(m_socket.ReportSealFailures(2000));
    EXPECT_TRUE(m_socket.ReportSealFailures(1000 + SEAL_SUMMARY_INTERVAL_MS));
}

// A relay seals each voice block for each member with that member's keys: every member opens
// its own copy, and no copy opens at another member even when it comes from the server's address.
TEST_F(SecureSessionTest, RelaySealsEachBlockPerMember) {
    m_ctx.m_bServerMode = true;
    m_ctx.m_bListen = true;
    SParty alice(m_key), bob(m_key), carol(m_key);
    Join(alice, "alice");
    Join(bob, "bob");
    Join(carol, "carol");
    bob.peer.Drain(100);
    carol.peer.Drain(100);
    const Bytes voice(ADPCM_BLOCK_SIZE, 0x3C);
    alice.Send(m_nPort, PKT_VOICE_ADPCM, voice);
    SealedBarrier();
    const auto toBob = bob.peer.Drain();
    const auto toCarol = carol.peer.Drain();
    ASSERT_EQ(toBob.size(), 1u);
    ASSERT_EQ(toCarol.size(), 1u);
    for (const auto* p : {&toBob[0], &toCarol[0]}) {
        EXPECT_TRUE(IsLinkType(p->abData[4])) << "a datagram went out in clear";
    }
    EXPECT_NE(toBob[0].abData, toCarol[0].abData) << "one sealed copy for the whole roster";
    EXPECT_FALSE(carol.Open(toBob[0])) << "carol opened bob's copy";
    EXPECT_FALSE(bob.Open(toCarol[0])) << "bob opened carol's copy";
    const auto atBob = bob.Open(toBob[0]);
    const auto atCarol = carol.Open(toCarol[0]);
    ASSERT_TRUE(atBob && atCarol);
    EXPECT_EQ(atBob->second, voice);
    EXPECT_EQ(atCarol->second, voice);
}

// A recorder replays a member's sealed hello from an address of its own, and from the member's
// own address, to a server restarted since and to a client: neither takes it (no ghost in the
// roster, no traffic redirected), and the recorder gets nothing back.
TEST_F(SecureSessionTest, ReplayedHelloFromAnotherAddressEarnsNothing) {
    SParty alice(m_key);
    CUdpPeer recorder;
    m_ctx.m_bServerMode = true;
    Join(alice, "alice");
    ASSERT_EQ(m_ctx.m_ClientList.Find(alice.peer.Address()), 0);
    Bytes echoed = HelloPayload("alice");  // what alice's hellos carry from now on
    const Bytes recorded = alice.Sealed(m_nPort, PKT_HELLO, echoed);
    ASSERT_FALSE(recorded.empty());

    for (const bool bServer : {true, false}) {
        SCOPED_TRACE(bServer ? "restarted server" : "client");
        m_ctx.m_bServerMode = bServer;
        m_ctx.m_ClientList.Clear();
        m_socket.SetSecureKey(&m_key);  // a new run: every link starts afresh
        m_barrierParty.Restart();
        const sockaddr_in remoteBefore = m_socket.GetRemoteAddress();
        for (int i = 0; i < 5; ++i) {
            recorder.SendTo(m_nPort, recorded);
            alice.peer.SendTo(m_nPort, recorded);
        }
        SealedBarrier();
        OnPresenceTick(m_ctx);
        EXPECT_EQ(m_ctx.m_ClientList.Find(recorder.Address()), NO_SLOT);
        EXPECT_EQ(m_ctx.m_ClientList.Find(alice.peer.Address()), NO_SLOT);
        EXPECT_EQ(m_socket.GetRemoteAddress().sin_port, remoteBefore.sin_port);
        EXPECT_TRUE(recorder.Drain(200).empty()) << "the recorder got bytes back";
    }
}

TEST_F(SecureSessionTest, ClientLinksOnlyToASealedServerAndSendsSealed) {
    SParty server(m_key);
    CUdpPeer plainServer;
    Bytes text(512, 0);
    std::memcpy(text.data(), "roster", 6);
    plainServer.SendPacket(m_nPort, kCode, PKT_SERVER_TEXT, text);
    SealedBarrier();
    EXPECT_FALSE(m_ctx.m_bServerLink.load()) << "linked to a server without the passphrase";

    server.Send(m_nPort, PKT_SERVER_TEXT, text);  // a handshake first, as the program does
    SealedBarrier();
    ASSERT_TRUE(m_ctx.m_bServerLink.load());
    EXPECT_EQ(m_socket.GetRemoteAddress().sin_port, server.peer.Address().sin_port);

    OnPresenceTick(m_ctx);  // the hello to the server
    const auto got = server.peer.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->abData[4], PKT_LINK_DATA);
    const auto inner = server.Open(*got);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->first, PKT_HELLO);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inner->second.data())), "op");
    EXPECT_TRUE(plainServer.Drain(200).empty());
}

}  // namespace
