// CUdpSocket in secure mode on 127.0.0.1: sockets link by handshake and talk; a datagram one
// receiver accepted is refused by every other and by the same one again; nothing of an earlier
// run opens after a restart; a handshake answers nobody with more than it was sent; a flood of
// initiations pushes no working link aside; keys replaced while other threads send never let a
// datagram out in clear nor crash (run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "CUdpSocket.h"
#include "SecurePeer.h"
#include "UdpPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kCode = 0x00C0FFEE;

SSecureKey Key(const char* psz) {
    SSecureKey key;
    EXPECT_EQ(DeriveSecureKey(psz, std::strlen(psz), kCode, ESecureKeyCost::Minimum, key), 0);
    return key;
}

bool IsLinkType(uint8_t nType) {
    return nType >= PKT_LINK_INIT && nType <= PKT_LINK_DATA;
}

class CCountingSocket : public CUdpSocket {
public:
    explicit CCountingSocket(const SSecureKey* pKey = nullptr, int nPort = 0) {
        SetSecureKey(pKey);
        Start(nPort);
        m_nPort = WaitUntilBound();
    }
    ~CCountingSocket() override { Stop(); }
    int Port() const { return m_nPort; }
    std::atomic<int> m_nReceived{0};
    std::atomic<int> m_nLastType{-1};
    std::atomic<int> m_nLastByte{-1};

    // Waits until n datagrams in all reached OnReceive; then a little longer, so that one too
    // many would show.
    int WaitFor(int n) {
        for (int i = 0; i < 1000 && m_nReceived.load() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return m_nReceived.load();
    }

protected:
    void OnReceive(int nType, const uint8_t* p, int n, const sockaddr_in&) override {
        m_nLastType = nType;
        m_nLastByte = n > 0 ? p[0] : -1;
        ++m_nReceived;
    }

private:
    int m_nPort = 0;
};

TEST(SecureSocket, SocketsLinkByHandshakeAndEverythingElseIsDropped) {
    const SSecureKey key = Key("swordfish");
    CCountingSocket a(&key), b(&key);
    ASSERT_NE(a.Port(), 0);
    ASSERT_NE(b.Port(), 0);
    EXPECT_EQ(a.GetSecureCode(), kCode);
    const sockaddr_in toB = LoopbackAddress(b.Port());
    EXPECT_EQ(a.Send(7, "hi", 2, &toB), 0) << "sent before the handshake";
    for (int i = 0; i < 1000 && a.SecureLinks() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(a.SecureLinks(), 1);
    ASSERT_GT(a.Send(7, "hi", 2, &toB), 0);
    CUdpPeer plain;
    plain.SendPacket(b.Port(), kCode, 7, {'h', 'i'});
    EXPECT_EQ(b.WaitFor(1), 1);
    EXPECT_EQ(b.m_nLastType.load(), 7);
    EXPECT_TRUE(b.ReportSealFailures(0));  // the plain one
    EXPECT_TRUE(plain.Drain(100).empty());

    // Secure mode off again: plain datagrams with the code are taken as before.
    b.SetSecureKey(nullptr);
    EXPECT_FALSE(b.IsSecure());
    plain.SendPacket(b.Port(), kCode, 9, {});
    EXPECT_EQ(b.WaitFor(2), 2);
    EXPECT_EQ(b.m_nLastType.load(), 9);
}

// A sender linked to two receivers: what B accepted is refused by C (sent from the same address,
// over C's own link), by B a second time, and by B from any other address; a fresh one opens at
// B only from the sender's address.
TEST(SecureSocket, DatagramAcceptedByOneReceiverIsRefusedByEveryOther) {
    const SSecureKey key = Key("swordfish");
    CCountingSocket b(&key), c(&key);
    CSecurePeer sender(key);
    CSecurePeer other(key);
    ASSERT_TRUE(sender.Link(b.Port()));
    ASSERT_TRUE(sender.Link(c.Port()));
    ASSERT_TRUE(other.Link(b.Port()));
    const Bytes toB = sender.Sealed(b.Port(), 7, {0x42});
    ASSERT_FALSE(toB.empty());
    sender.peer.SendTo(b.Port(), toB);
    ASSERT_EQ(b.WaitFor(1), 1);
    EXPECT_EQ(b.m_nLastByte.load(), 0x42);

    sender.peer.SendTo(c.Port(), toB);  // another receiver, same sender address
    sender.peer.SendTo(b.Port(), toB);  // the same receiver again
    other.peer.SendTo(b.Port(), toB);   // the same receiver, from a linked stranger
    CUdpPeer(INADDR_LOOPBACK + 1).SendTo(b.Port(), toB);  // from an address without a link
    // Something fresh after the replays, so the waits below end on it.
    sender.Send(c.Port(), 8, {0x43});
    sender.Send(b.Port(), 8, {0x44});
    EXPECT_EQ(c.WaitFor(1), 1) << "C accepted B's datagram";
    EXPECT_EQ(c.m_nLastType.load(), 8);
    EXPECT_EQ(b.WaitFor(2), 2) << "a replayed datagram was accepted";
    EXPECT_EQ(b.m_nLastByte.load(), 0x44);
    EXPECT_TRUE(b.ReportSealFailures(0));

    // A fresh datagram of the sender's, never delivered, opens only from the sender's address.
    const Bytes fresh = sender.Sealed(b.Port(), 7, {0x45});
    other.peer.SendTo(b.Port(), fresh);
    sender.Send(b.Port(), 8, {0x46});
    EXPECT_EQ(b.WaitFor(3), 3) << "a datagram opened from an address it was not sealed for";
    EXPECT_EQ(b.m_nLastByte.load(), 0x46);
    sender.peer.SendTo(b.Port(), fresh);
    EXPECT_EQ(b.WaitFor(4), 4);
    EXPECT_EQ(b.m_nLastByte.load(), 0x45);
}

// Datagrams recorded in one run of the receiver, or of the sender, open in no later run of
// either, even from the very address they were recorded from.
TEST(SecureSocket, NothingRecordedInAnEarlierRunIsAccepted) {
    const SSecureKey key = Key("swordfish");
    CSecurePeer a(key);
    auto pB = std::make_unique<CCountingSocket>(&key);
    const int nPortB = pB->Port();
    std::vector<Bytes> recorded;
    for (uint8_t i = 0; i < 3; ++i) {
        recorded.push_back(a.Sealed(nPortB, 7, {i}));
        a.peer.SendTo(nPortB, recorded.back());
    }
    ASSERT_EQ(pB->WaitFor(3), 3);

    // B restarts on its port: A's recorded datagrams, sent from A's address, are refused; A
    // notices no session answers and links again.
    pB.reset();
    pB = std::make_unique<CCountingSocket>(&key, nPortB);
    ASSERT_EQ(pB->Port(), nPortB);
    for (const Bytes& d : recorded) {
        a.peer.SendTo(nPortB, d);
    }
    a.Restart();  // and A restarts too: a fresh handshake from the same address
    a.Send(nPortB, 9, {0x99});
    EXPECT_EQ(pB->WaitFor(1), 1) << "a datagram of B's earlier run was accepted";
    EXPECT_EQ(pB->m_nLastType.load(), 9);
    for (const Bytes& d : recorded) {
        a.peer.SendTo(nPortB, d);
    }
    a.Send(nPortB, 10, {0x9A});
    EXPECT_EQ(pB->WaitFor(2), 2) << "a datagram of A's earlier run was accepted";
    EXPECT_EQ(pB->m_nLastType.load(), 10);

    // The other way: what B sent A's earlier run does not open in A's next run.
    const sockaddr_in toA = a.peer.Address();
    ASSERT_GT(pB->Send(5, "x", 1, &toA), 0);
    auto got = a.peer.Receive();
    ASSERT_TRUE(got);
    const SDatagram fromEarlierRun = *got;
    ASSERT_TRUE(a.Open(*got));
    a.Restart();
    ASSERT_TRUE(a.Link(nPortB));
    EXPECT_FALSE(a.Open(fromEarlierRun)) << "B's datagram to A's earlier run opened";
}

// Initiations replayed from an address that sent nothing else: every reply is at most as large
// as the initiation it answers (a response, then cookies once they come in a flood); the flood,
// from many addresses, pushes no working link aside.
TEST(SecureSocket, HandshakeRepliesNoLargerThanAskedAndFloodsEvictNothing) {
    const SSecureKey key = Key("swordfish");
    CCountingSocket b(&key);
    CSecurePeer member(key);
    ASSERT_TRUE(member.Link(b.Port()));

    CLinkInitiator recorder;
    uint8_t abInit[CLinkTable::kReplyRoom];
    SSecureKey groupKey = key;
    const int nInit = recorder.Initiate(groupKey, 0, nullptr, abInit, sizeof abInit, 1);
    ASSERT_GT(nInit, 0);
    const Bytes init(abInit, abInit + nInit);
    std::vector<std::unique_ptr<CUdpPeer>> spoofed;
    for (uint32_t i = 0; i < 40; ++i) {
        spoofed.push_back(std::make_unique<CUdpPeer>(INADDR_LOOPBACK + 2 + i % 4));
        spoofed.back()->SendTo(b.Port(), init);
    }
    size_t nSent = 0;
    size_t nBack = 0;
    int nCookies = 0;
    for (const auto& p : spoofed) {
        nSent += init.size();
        for (const SDatagram& d : p->Drain(50)) {
            ASSERT_LE(d.abData.size(), init.size()) << "a reply larger than the initiation";
            nBack += d.abData.size();
            nCookies += d.abData[4] == PKT_LINK_COOKIE ? 1 : 0;
        }
    }
    EXPECT_LE(nBack, nSent);
    EXPECT_GT(nCookies, 0) << "no cookie under a flood of initiations";

    member.Send(b.Port(), 7, {0x11});
    EXPECT_EQ(b.WaitFor(1), 1) << "the flood pushed a working link aside";
}

TEST(SecureSocket, KeysReplacedWhileOtherThreadsSend) {
    const SSecureKey one = Key("one");
    CCountingSocket socket(&one);
    ASSERT_NE(socket.Port(), 0);
    CUdpPeer listener;
    const sockaddr_in dest = listener.Address();
    std::atomic<bool> bRun{true};
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t) {
        senders.emplace_back([&] {
            const uint8_t abVoice[132] = {};
            const sockaddr_in aDest[2] = {dest, dest};
            for (int i = 0; bRun.load() && i < 100000; ++i) {
                socket.Send(16, abVoice, sizeof abVoice, &dest);
                socket.SendToMany(16, abVoice, sizeof abVoice, aDest, 2);
            }
        });
    }
    const SSecureKey two = Key("two");
    for (int i = 0; i < 50; ++i) {
        socket.SetSecureKey(i % 2 ? &one : &two);
        socket.ReportSealFailures(static_cast<uint32_t>(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bRun = false;
    for (auto& t : senders) {
        t.join();
    }
    const auto got = listener.Drain(100);
    EXPECT_FALSE(got.empty());
    for (const auto& d : got) {
        ASSERT_GE(d.abData.size(), PACKET_HEADER_SIZE);
        ASSERT_TRUE(IsLinkType(d.abData[4])) << "a datagram went out in clear";
    }
}

}  // namespace
