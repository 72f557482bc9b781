// The session's rules without sockets or threads: datagrams go straight into the engine with the
// time they arrive, ticks come when the test says, and what the engine sends is recorded.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "AdpcmCodec.h"
#include "CSessionEngine.h"
#include "Cp932.h"
#include "FakeMainWindow.h"
#include "ISessionSender.h"
#include "PacketTypes.h"
#include "SessionContext.h"

namespace {

struct SSent {
    int nType = 0;
    std::vector<uint8_t> abPayload;
    std::optional<sockaddr_in> dest;  // none: to the remote address
};

bool Same(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Records every packet the engine sends; a batch counts once per destination.
class CFakeSender : public ISessionSender {
public:
    void SendPacket(int nType, const void* pPayload, int nLength,
                    const sockaddr_in* pDest) override {
        const auto* p = static_cast<const uint8_t*>(pPayload);
        SSent sent{nType, std::vector<uint8_t>(p, p + nLength), std::nullopt};
        if (pDest != nullptr) {
            sent.dest = *pDest;
        }
        m_aSent.push_back(sent);
    }
    void SendPacketToMany(int nType, const void* pPayload, int nLength, const sockaddr_in* aDest,
                          int nCount) override {
        for (int i = 0; i < nCount; ++i) {
            SendPacket(nType, pPayload, nLength, &aDest[i]);
        }
    }
    sockaddr_in RemoteAddress() const override { return m_remote; }
    void LearnRemoteAddress(const sockaddr_in& addr) override { m_remote = addr; }
    sockaddr_in ConfiguredRemote() const override { return m_configured; }

    // Takes the latest packet of nType sent to dest, if there is one; the rest stays.
    std::optional<SSent> TakeLast(int nType, const sockaddr_in& dest) {
        for (auto it = m_aSent.rbegin(); it != m_aSent.rend(); ++it) {
            if (it->nType == nType && it->dest && Same(*it->dest, dest)) {
                SSent sent = *it;
                m_aSent.erase(std::next(it).base());
                return sent;
            }
        }
        return std::nullopt;
    }
    // Takes what was sent so far.
    std::vector<SSent> Take() { return std::exchange(m_aSent, {}); }

    sockaddr_in m_configured{};
    sockaddr_in m_remote{};

private:
    std::vector<SSent> m_aSent;
};

sockaddr_in Party(uint32_t nHost, uint16_t nPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(nHost);
    a.sin_port = htons(nPort);
    return a;
}

std::vector<SSent> OfType(const std::vector<SSent>& all, int nType) {
    std::vector<SSent> out;
    for (const SSent& s : all) {
        if (s.nType == nType) {
            out.push_back(s);
        }
    }
    return out;
}

std::vector<uint8_t> HelloRecord(const char* pszName) {
    std::vector<uint8_t> hello(sizeof(PresenceRecord), 0);
    std::memcpy(hello.data(), pszName, std::strlen(pszName));
    hello[17] = 1;  // listening
    return hello;
}

class EngineRules : public ::testing::Test {
protected:
    EngineRules() { m_ctx.m_Texts.SetUserName("op"); }

    void Receive(const sockaddr_in& from, int nType, const std::vector<uint8_t>& abPayload) {
        m_engine.OnDatagram(nType, abPayload.data(), static_cast<int>(abPayload.size()), from,
                            m_nNowMs);
    }
    // A hello as a program of this protocol sends it: when the engine answers with an address
    // check, the next hello carries the check back behind its own record.
    void Join(const sockaddr_in& from, const char* pszName) { Join(from, HelloRecord(pszName)); }
    void Join(const sockaddr_in& from, std::vector<uint8_t> hello) {
        Receive(from, PKT_HELLO, hello);
        if (const std::optional<SSent> check = m_sender.TakeLast(PKT_HELLO, from)) {
            hello.insert(hello.end(), check->abPayload.begin(), check->abPayload.end());
            Receive(from, PKT_HELLO, hello);
        }
    }
    void Server() { m_ctx.m_bServerMode = true; }
    std::string Status() const { return Cp932ToUtf8(m_wnd.Text(EShownText::Status)); }

    CFakeMainWindow m_wnd;
    CSessionContext m_ctx;
    CFakeSender m_sender;
    CSessionEngine m_engine{m_ctx, m_sender};
    uint32_t m_nNowMs = 1'000'000;  // the fake clock
    const sockaddr_in m_a = Party(0x0A000001, 5001);
    const sockaddr_in m_b = Party(0x0A000002, 5002);
    const sockaddr_in m_c = Party(0x0A000003, 5003);
};

TEST_F(EngineRules, StrangersHelloEarnsOnlyACheckAndItsEchoASlot) {
    Server();
    const std::vector<uint8_t> hello = HelloRecord("A");
    Receive(m_a, PKT_HELLO, hello);
    const auto sent = m_sender.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].nType, PKT_HELLO);
    EXPECT_LE(sent[0].abPayload.size(), hello.size());  // never more than was asked
    EXPECT_EQ(m_ctx.m_ClientList.Find(m_a), NO_SLOT);

    Join(m_a, "A");
    EXPECT_EQ(m_ctx.m_ClientList.Find(m_a), 0);
    EXPECT_EQ(RecordName(m_ctx.m_ClientList.GetPresence(0)), "A");
    EXPECT_TRUE(m_sender.Take().empty());  // a member's hello is not answered
}

// The address checks are limited per second of the session's clock, not per call: a flood
// gets 256 answers, then nothing until the clock has moved on a second.
TEST_F(EngineRules, AddressChecksAreLimitedPerSecondOfTheClock) {
    Server();
    const std::vector<uint8_t> hello = HelloRecord("x");
    for (int i = 0; i < 300; ++i) {
        Receive(Party(0x0B000000 + static_cast<uint32_t>(i), 6000), PKT_HELLO, hello);
    }
    EXPECT_EQ(m_sender.Take().size(), 256u);
    m_nNowMs += 999;
    Receive(Party(0x0C000001, 6000), PKT_HELLO, hello);
    EXPECT_TRUE(m_sender.Take().empty());
    m_nNowMs += 1;
    Receive(Party(0x0C000001, 6000), PKT_HELLO, hello);
    EXPECT_EQ(m_sender.Take().size(), 1u);
}

TEST_F(EngineRules, FullRosterIsToldOncePerSecondOfTheClock) {
    Server();
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        Join(Party(0x0A000100 + static_cast<uint32_t>(i), 7000), "m");
    }
    const sockaddr_in late = Party(0x0A0001FF, 7000);
    for (int nRound = 0; nRound < 3; ++nRound) {
        Join(late, "late");
    }
    auto full = OfType(m_sender.Take(), PKT_SERVER_TEXT);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(full[0].abPayload.data())),
              "Server is FULL.");
    m_nNowMs += 1000;
    Join(late, "late");
    EXPECT_EQ(OfType(m_sender.Take(), PKT_SERVER_TEXT).size(), 1u);
    EXPECT_EQ(m_ctx.m_ClientList.Find(late), NO_SLOT);
}

// The channel: the holder is relayed to every other member, another speaker is told it is busy
// once per packet, and the channel is free again after two ticks without the holder's voice.
TEST_F(EngineRules, FloorIsHeldForTwoTicksAndOthersAreToldBusy) {
    Server();
    Join(m_a, "A");
    Join(m_b, "B");
    Join(m_c, "C");
    const std::vector<uint8_t> block(ADPCM_BLOCK_SIZE, 0x17);
    Receive(m_a, PKT_VOICE_ADPCM, block);
    auto sent = OfType(m_sender.Take(), PKT_VOICE_ADPCM);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(Same(*sent[0].dest, m_b));
    EXPECT_TRUE(Same(*sent[1].dest, m_c));
    EXPECT_EQ(sent[0].abPayload, block);

    Receive(m_b, PKT_VOICE_ADPCM, block);
    Receive(m_b, PKT_VOICE_ADPCM, block);
    sent = m_sender.Take();
    ASSERT_EQ(sent.size(), 2u);
    for (const SSent& s : sent) {
        EXPECT_EQ(s.nType, PKT_FLOOR_BUSY);
        EXPECT_TRUE(s.abPayload.empty());
        EXPECT_TRUE(Same(*s.dest, m_b));
    }
    m_engine.OnTick();
    m_sender.Take();
    Receive(m_b, PKT_VOICE_ADPCM, block);
    EXPECT_EQ(OfType(m_sender.Take(), PKT_FLOOR_BUSY).size(), 1u);  // one tick: still A's
    m_engine.OnTick();
    m_sender.Take();
    Receive(m_b, PKT_VOICE_ADPCM, block);
    sent = m_sender.Take();
    EXPECT_TRUE(OfType(sent, PKT_FLOOR_BUSY).empty());
    EXPECT_EQ(OfType(sent, PKT_VOICE_ADPCM).size(), 2u);  // to A and C
    EXPECT_EQ(m_ctx.m_Floor.Holder(), 1);
}

TEST_F(EngineRules, ServerTickListsTheRosterAndSendsItToEveryMember) {
    Server();
    m_ctx.m_bListen = true;
    Join(m_a, "A");
    Join(m_b, "B");
    m_engine.OnTick();
    const std::string szRoster = " ♪ op\n ♪ A\n ♪ B\n";
    EXPECT_EQ(Status(), "Mode: Server\n" + szRoster);
    const auto texts = OfType(m_sender.Take(), PKT_SERVER_TEXT);
    ASSERT_EQ(texts.size(), 2u);
    for (const SSent& s : texts) {
        ASSERT_EQ(s.abPayload.size(), 512u);
        EXPECT_EQ(Cp932ToUtf8(reinterpret_cast<const char*>(s.abPayload.data())), szRoster);
    }
}

// A client's link to its server lives LINK_TTL ticks after the last status text; only the
// configured host may speak as the server.
TEST_F(EngineRules, ServerLinkLivesFourTicksAndOnlyTheConfiguredHostIsTheServer) {
    m_sender.m_configured = Party(0x0A000009, 9100);
    const sockaddr_in server = Party(0x0A000009, 9200);  // its port moved behind a NAT
    std::vector<uint8_t> text(512, 0);
    std::memcpy(text.data(), " ～ srv\n", 8);
    Receive(m_a, PKT_SERVER_TEXT, text);  // not our server: ignored
    EXPECT_FALSE(m_ctx.m_bServerLink.load());
    Receive(server, PKT_SERVER_TEXT, text);
    EXPECT_TRUE(m_ctx.m_bServerLink.load());
    EXPECT_TRUE(Same(m_sender.RemoteAddress(), server));
    for (int i = 0; i < LINK_TTL; ++i) {
        m_engine.OnTick();
        EXPECT_NE(Status().find("LINK: OK."), std::string::npos) << "tick " << i;
        const auto hellos = OfType(m_sender.Take(), PKT_HELLO);
        ASSERT_EQ(hellos.size(), 1u);
        EXPECT_FALSE(hellos[0].dest);  // to the server's learned address
    }
    m_engine.OnTick();
    EXPECT_NE(Status().find("LINK: ERROR."), std::string::npos);
    EXPECT_FALSE(m_ctx.m_bServerLink.load());
}

// The own record announces the session's LISTEN and ONAIR state, whatever a window shows.
TEST_F(EngineRules, HelloCarriesTheSessionsListenAndOnAirState) {
    for (const bool bListen : {false, true}) {
        m_ctx.m_bListen = bListen;
        m_ctx.m_bOnAir = !bListen;
        m_engine.OnTick();
        const auto hellos = OfType(m_sender.Take(), PKT_HELLO);
        ASSERT_EQ(hellos.size(), 1u);
        EXPECT_EQ(hellos[0].abPayload[17], bListen ? 1 : 0);
        EXPECT_EQ(hellos[0].abPayload[18], bListen ? 0 : 1);
    }
}

// The window gets the session's state as plain values once a tick: the roster with its holder on
// a server, the link and the partner's switches on a client.
TEST_F(EngineRules, ServerSnapshotNamesTheRosterAndTheHolder) {
    Server();
    m_ctx.m_bListen = true;
    m_ctx.m_bUseOpus = true;
    Join(m_a, "A");
    std::vector<uint8_t> quiet = HelloRecord("B");
    quiet[17] = 0;  // not listening
    Join(m_b, quiet);
    Receive(m_a, PKT_VOICE_ADPCM, std::vector<uint8_t>(ADPCM_BLOCK_SIZE, 0));  // A holds it
    m_engine.OnTick();

    const auto statuses = m_wnd.Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    const SStatusSnapshot& status = statuses[0];
    EXPECT_EQ(status.eMode, ESessionMode::Server);
    const std::vector<SRosterEntry> expected{
        {"op", true, false}, {"A", true, true}, {"B", false, false}};
    EXPECT_EQ(status.aRoster, expected);
    EXPECT_EQ(status.szHolderMark, std::string(m_ctx.m_Tick.szHolderMark));
    EXPECT_NE(status.eCodec, ECodecShown::None);  // the Opus choice shows its line
}

TEST_F(EngineRules, PeerSnapshotCarriesThePartnersSwitchesUntilTheLinkAges) {
    std::vector<uint8_t> hello = HelloRecord("Pia");
    hello[17] = 0;  // not listening
    hello[18] = 1;  // on the air
    Join(m_a, hello);
    m_engine.OnTick();
    SStatusSnapshot expected;
    expected.eMode = ESessionMode::PeerClient;
    expected.bLinkUp = true;
    expected.szPeerNameCp932 = "Pia";
    expected.bPeerOnAir = true;
    ASSERT_FALSE(m_wnd.Statuses().empty());
    EXPECT_EQ(m_wnd.Statuses().back(), expected);
    for (int i = 0; i < LINK_TTL; ++i) {
        m_engine.OnTick();
    }
    expected.bLinkUp = false;
    EXPECT_EQ(m_wnd.Statuses().back(), expected);
}

TEST_F(EngineRules, ServerClientSnapshotCarriesTheServersTextAsSent) {
    m_sender.m_configured = Party(0x0A000009, 9100);
    std::vector<uint8_t> text(512, 0);
    const std::string szRoster = Utf8ToCp932(" ～ 太郎\n ♪ B\n");
    std::memcpy(text.data(), szRoster.data(), szRoster.size());
    Receive(m_sender.m_configured, PKT_SERVER_TEXT, text);
    m_engine.OnTick();
    ASSERT_FALSE(m_wnd.Statuses().empty());
    const SStatusSnapshot status = m_wnd.Statuses().back();
    EXPECT_EQ(status.eMode, ESessionMode::ServerClient);
    EXPECT_TRUE(status.bLinkUp);
    EXPECT_EQ(status.szServerTextCp932, szRoster);
    EXPECT_TRUE(status.aRoster.empty());
}

}  // namespace
