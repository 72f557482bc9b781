// Who may make the session do what: role × sender × packet type against what is sent and the
// state after. A server has two roster members (A holds the channel, B listens) and sees an
// outsider; a client is configured with a host on 127.0.0.2 and hears from that host (from
// another port, as behind NAT) and from an outsider on 127.0.0.1.
#include <arpa/inet.h>

#include "Cp932.h"
#include "SessionFixture.h"

namespace {

enum class ERole { Server, Client };
enum class ESender { Member, Outsider, ConfiguredHost };

struct SRuleCase {
    const char* pszName;
    ERole eRole;
    ESender eSender;
    int nType;
    size_t nPayload;
    int nToBystander;     // datagrams the other member (server) receives
    int nToSender;        // datagrams the sender receives
    bool bShown;          // the status or track line changed
    bool bServerLink;     // client: linked to a server after
    bool bRemoteLearned;  // client: the remote address is now the sender's
    bool bFloorMoved;     // server: the channel's holder or timer changed
    bool bSlotAfter;      // server: the sender has a roster slot after
};

constexpr int kHostAddr = 0x7F000002;  // 127.0.0.2

class SenderRulesTest : public SessionTest, public ::testing::WithParamInterface<SRuleCase> {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (GetParam().eRole == ERole::Server) {
            m_ctx.m_bServerMode = true;
            Hello(m_a, "A");
            Hello(m_b, "B");
            ASSERT_TRUE(TryTakeFloorForSender(m_ctx, 0));  // A holds the channel,
            m_ctx.m_Floor.Set(m_ctx.m_Floor.Holder(), 1);  // a tick from losing it
        } else {
            m_socket.SetRemote("127.0.0.2", m_host.Port());
        }
    }
    const CUdpPeer& Sender() const {
        switch (GetParam().eSender) {
            case ESender::Member:
                return m_a;
            case ESender::ConfiguredHost:
                return m_hostOtherPort;
            case ESender::Outsider:
                break;
        }
        return m_outsider;
    }
    std::vector<uint8_t> PayloadFor(const SRuleCase& c) const {
        std::vector<uint8_t> payload(c.nPayload, 'x');
        if (!payload.empty()) {
            payload.back() = 0;
        }
        return payload;
    }

    CUdpPeer m_a, m_b, m_outsider;
    CUdpPeer m_host{kHostAddr};
    CUdpPeer m_hostOtherPort{kHostAddr};
};

TEST_P(SenderRulesTest, WhatIsSentAndTheStateAfter) {
    const SRuleCase& c = GetParam();
    const sockaddr_in configured = m_socket.GetConfiguredRemote();
    const sockaddr_in remoteBefore = m_socket.GetRemoteAddress();
    const int nHolder = m_ctx.m_Floor.Holder();
    const int nTimer = m_ctx.m_Floor.Timer();
    m_a.Drain(50);
    m_b.Drain(50);

    Deliver(Sender(), c.nType, PayloadFor(c));

    const CUdpPeer& bystander = c.eRole == ERole::Server ? m_b : m_host;
    const int nToBystander = static_cast<int>(bystander.Drain(100).size());
    const int nToSender = static_cast<int>(Sender().Drain(100).size());
    EXPECT_EQ(nToBystander, c.nToBystander);
    EXPECT_EQ(nToSender, c.nToSender);
    const bool bShown = !m_wnd.Texts(EShownText::Status).empty() ||
                        !m_wnd.Texts(EShownText::TrackInfo).empty() || !m_wnd.Events().empty();
    EXPECT_EQ(bShown, c.bShown);
    EXPECT_EQ(m_ctx.m_bServerLink.load(), c.bServerLink);
    const sockaddr_in remote = m_socket.GetRemoteAddress();
    const sockaddr_in from = Sender().Address();
    const bool bLearned = remote.sin_addr.s_addr == from.sin_addr.s_addr &&
                          remote.sin_port == from.sin_port &&
                          (remote.sin_addr.s_addr != remoteBefore.sin_addr.s_addr ||
                           remote.sin_port != remoteBefore.sin_port);
    EXPECT_EQ(bLearned, c.bRemoteLearned);
    const bool bFloorMoved = m_ctx.m_Floor.Holder() != nHolder || m_ctx.m_Floor.Timer() != nTimer;
    EXPECT_EQ(bFloorMoved, c.bFloorMoved);
    EXPECT_EQ(m_ctx.m_ClientList.Find(from) != NO_SLOT, c.bSlotAfter);
    // What was configured stays what the settings will save.
    EXPECT_EQ(m_socket.GetConfiguredRemote().sin_addr.s_addr, configured.sin_addr.s_addr);
    EXPECT_EQ(m_socket.GetConfiguredRemote().sin_port, configured.sin_port);
}

constexpr ERole S = ERole::Server;
constexpr ERole C = ERole::Client;
constexpr ESender MEM = ESender::Member;
constexpr ESender OUT = ESender::Outsider;
constexpr ESender HOST = ESender::ConfiguredHost;

// clang-format off
const SRuleCase kCases[] = {
    // name                      role sender type             bytes  byst snd  shown  link   learn  floor  slot
    {"S_member_hello",            S, MEM,  PKT_HELLO,          40,    0,   0,   false, false, false, false, true},
    // An outsider's first hello earns one address check of 28 bytes, and no slot yet.
    {"S_outsider_hello",          S, OUT,  PKT_HELLO,          40,    0,   1,   false, false, false, false, false},
    {"S_outsider_empty_hello",    S, OUT,  PKT_HELLO,          0,     0,   0,   false, false, false, false, false},
    {"S_outsider_short_hello",    S, OUT,  PKT_HELLO,          19,    0,   0,   false, false, false, false, false},
    {"S_member_server_text",      S, MEM,  PKT_SERVER_TEXT,    10,    0,   0,   false, false, false, false, true},
    {"S_outsider_server_text",    S, OUT,  PKT_SERVER_TEXT,    10,    0,   0,   false, false, false, false, false},
    {"S_member_busy",             S, MEM,  PKT_FLOOR_BUSY,     0,     0,   0,   false, false, false, false, true},
    {"S_outsider_preempt",        S, OUT,  PKT_FLOOR_PREEMPT,  0,     0,   0,   false, false, false, false, false},
    {"S_member_track_relay",      S, MEM,  PKT_TRACK_RELAY,    8,     0,   0,   false, false, false, false, true},
    {"S_holder_track_info",       S, MEM,  PKT_TRACK_INFO,     8,     1,   1,   true,  false, false, false, true},
    {"S_outsider_track_info",     S, OUT,  PKT_TRACK_INFO,     8,     0,   0,   false, false, false, false, false},
    {"S_holder_adpcm",            S, MEM,  PKT_VOICE_ADPCM,    132,   1,   0,   false, false, false, true,  true},
    {"S_outsider_adpcm",          S, OUT,  PKT_VOICE_ADPCM,    132,   0,   0,   false, false, false, false, false},
    {"S_outsider_mp3",            S, OUT,  PKT_VOICE_MP3,      65000, 0,   0,   false, false, false, false, false},
    // Payloads longer than any sender writes are dropped, even from the holder.
    {"S_holder_adpcm_too_long",   S, MEM,  PKT_VOICE_ADPCM,    133,   0,   0,   false, false, false, false, true},
    {"S_holder_mp3_too_long",     S, MEM,  PKT_VOICE_MP3,      MP3_MAX_PAYLOAD + 1, 0, 0, false, false, false, false, true},
    {"S_holder_mp3_longest",      S, MEM,  PKT_VOICE_MP3,      MP3_MAX_PAYLOAD, 1, 0, false, false, false, true, true},
    {"S_holder_track_too_long",   S, MEM,  PKT_TRACK_INFO,     TRACK_TEXT_MAX_PAYLOAD + 1, 0, 0, false, false, false, false, true},
    {"C_host_server_text",        C, HOST, PKT_SERVER_TEXT,    10,    0,   0,   false, true,  true,  false, false},
    {"C_outsider_server_text",    C, OUT,  PKT_SERVER_TEXT,    10,    0,   0,   false, false, false, false, false},
    {"C_host_busy",               C, HOST, PKT_FLOOR_BUSY,     0,     0,   0,   true,  false, false, false, false},
    {"C_outsider_busy",           C, OUT,  PKT_FLOOR_BUSY,     0,     0,   0,   false, false, false, false, false},
    {"C_host_preempt",            C, HOST, PKT_FLOOR_PREEMPT,  0,     0,   0,   true,  false, false, false, false},
    {"C_outsider_preempt",        C, OUT,  PKT_FLOOR_PREEMPT,  0,     0,   0,   false, false, false, false, false},
    {"C_host_track_relay",        C, HOST, PKT_TRACK_RELAY,    8,     0,   0,   true,  false, false, false, false},
    {"C_outsider_track_relay",    C, OUT,  PKT_TRACK_RELAY,    8,     0,   0,   false, false, false, false, false},
    {"C_outsider_track_info",     C, OUT,  PKT_TRACK_INFO,     8,     0,   0,   false, false, false, false, false},
    // A peer's hello teaches a p2p client where its peer is (a peer behind NAT) only once that
    // address has brought back an address check: the first one is answered with the check.
    {"C_outsider_hello",          C, OUT,  PKT_HELLO,          40,    0,   1,   false, false, false, false, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(RoleSenderType, SenderRulesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
