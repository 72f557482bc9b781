// Secure mode through real sockets on 127.0.0.1: a sealed server with members, a member-less
// party (plain, or sealed with another passphrase) that must neither be heard, nor take the
// channel, nor get a single byte back; and a sealed client that links only to a sealed server.

#include <algorithm>

#include "AdpcmCodec.h"
#include "CSecureSeal.h"
#include "SessionFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

SSecureKey Key(const char* pszPassphrase, uint32_t nCode) {
    SSecureKey key;
    EXPECT_EQ(DeriveSecureKey(pszPassphrase, std::strlen(pszPassphrase), nCode,
                              ESecureKeyCost::Minimum, key),
              0);
    return key;
}

// A party on a raw UDP socket that seals what it sends and opens what it receives.
struct SParty {
    CUdpPeer peer;
    CSecureSeal seal;

    explicit SParty(const SSecureKey& key) : seal(key) {}

    Bytes Sealed(int nType, const Bytes& payload) {
        Bytes out(MAX_DATAGRAM_SIZE);
        const int n = seal.Seal(nType, payload.data(), static_cast<int>(payload.size()), out.data(),
                                out.size());
        EXPECT_GT(n, 0);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
    void Send(int nPort, int nType, const Bytes& payload) {
        peer.SendTo(nPort, Sealed(nType, payload));
    }
    // Opens a received datagram: the inner type and payload, or nothing.
    std::optional<std::pair<int, Bytes>> Open(SDatagram d) {
        SUnsealed inner;
        if (seal.Unseal(d.abData.data(), d.abData.size(), inner) != SEAL_OK) {
            return std::nullopt;
        }
        return std::make_pair(inner.nType, Bytes(inner.pPayload, inner.pPayload + inner.nLength));
    }
};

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
        m_socket.InstallSeal(std::make_unique<CSecureSeal>(m_key));
        m_socket.SetBarrierPort(m_barrierParty.peer.Port());
    }
    // The fixture's barrier, sealed: a plain one would be dropped like any plain datagram.
    void SealedBarrier() {
        const std::string szMark = "#sealed" + std::to_string(++m_nBarrier);
        const Bytes payload(szMark.begin(), szMark.end());
        m_barrierParty.Send(m_nPort, CBarrierSessionSocket::kBarrierType, payload);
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
        ASSERT_TRUE(check);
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
    wrong.Send(m_nPort, PKT_HELLO, HelloPayload("wrong"));
    wrong.Send(m_nPort, PKT_VOICE_ADPCM, Bytes(ADPCM_BLOCK_SIZE, 0x22));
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
        EXPECT_EQ(d.abData[4], PKT_SEALED) << "a datagram went out in clear";
        auto inner = bob.Open(d);
        ASSERT_TRUE(inner) << "bob could not open a datagram of his server";
        if (inner->first == PKT_VOICE_ADPCM) {
            EXPECT_EQ(inner->second, voice);
            ++nVoice;
        }
    }
    EXPECT_EQ(nVoice, 1);

    // The outsider replays what it saw and reflects the server's own datagram back at it.
    for (const auto& d : toBob) {
        wrong.peer.SendTo(m_nPort, d.abData);
    }
    SealedBarrier();
    EXPECT_TRUE(OfType(alice.peer.Drain(), PKT_SEALED).size() > 0);  // alice got texts
    EXPECT_TRUE(bob.peer.Drain().empty()) << "a reflected datagram was relayed";

    // A full roster answers no outsider either ("Server is FULL." goes to members only).
    for (int i = 2; i < MAX_CLIENTS; ++i) {
        m_ctx.m_ClientList.Touch(LoopbackAddress(40000 + i));
    }
    plain.SendPacket(m_nPort, kCode, PKT_HELLO, HelloPayload("plain"));
    wrong.Send(m_nPort, PKT_HELLO, HelloPayload("wrong"));
    SealedBarrier();
    EXPECT_TRUE(plain.Drain(300).empty()) << "the plain party got bytes back";
    EXPECT_TRUE(wrong.peer.Drain(300).empty()) << "the wrong passphrase got bytes back";

    // The drops are summarised once, then not again within the minute.
    EXPECT_TRUE(m_socket.ReportSealFailures(1000));
    plain.SendPacket(m_nPort, kCode, PKT_HELLO, HelloPayload("plain"));
    SealedBarrier();
    EXPECT_FALSE(m_socket.ReportSealFailures(2000));
    EXPECT_TRUE(m_socket.ReportSealFailures(1000 + CSecureSeal::kSummaryIntervalMs));
}

// A recorder replays a member's sealed hello from an address of its own, to a server restarted
// since (its windows empty) and to a client that never saw that sender: neither takes the
// recorder's address (no ghost in the roster, no traffic redirected), and the recorder gets back
// no more than it sent.
TEST_F(SecureSessionTest, ReplayedHelloFromAnotherAddressEarnsNothing) {
    SParty alice(m_key);
    CUdpPeer recorder;
    m_ctx.m_bServerMode = true;
    Join(alice, "alice");
    ASSERT_EQ(m_ctx.m_ClientList.Find(alice.peer.Address()), 0);
    Bytes echoed = HelloPayload("alice");  // what alice's hellos carry from now on
    const Bytes recorded = alice.Sealed(PKT_HELLO, echoed);

    for (const bool bServer : {true, false}) {
        SCOPED_TRACE(bServer ? "restarted server" : "client");
        m_ctx.m_bServerMode = bServer;
        m_ctx.m_ClientList.Clear();
        m_socket.InstallSeal(std::make_unique<CSecureSeal>(m_key));  // a new run: fresh windows
        const sockaddr_in remoteBefore = m_socket.GetRemoteAddress();
        for (int i = 0; i < 5; ++i) {
            recorder.SendTo(m_nPort, recorded);
        }
        SealedBarrier();
        OnPresenceTick(m_ctx);
        EXPECT_EQ(m_ctx.m_ClientList.Find(recorder.Address()), NO_SLOT);
        EXPECT_EQ(m_socket.GetRemoteAddress().sin_port, remoteBefore.sin_port);
        size_t nBack = 0;
        for (const SDatagram& d : recorder.Drain(200)) {
            nBack += d.abData.size();
        }
        EXPECT_LE(nBack, 5 * recorded.size());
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

    server.Send(m_nPort, PKT_SERVER_TEXT, text);
    SealedBarrier();
    ASSERT_TRUE(m_ctx.m_bServerLink.load());
    EXPECT_EQ(m_socket.GetRemoteAddress().sin_port, server.peer.Address().sin_port);

    OnPresenceTick(m_ctx);  // the hello to the server
    const auto got = server.peer.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->abData[4], PKT_SEALED);
    const auto inner = server.Open(*got);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->first, PKT_HELLO);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inner->second.data())), "op");
    EXPECT_TRUE(plainServer.Drain(200).empty());
}

}  // namespace
