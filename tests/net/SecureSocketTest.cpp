// CUdpSocket in secure mode on 127.0.0.1: two sealed sockets talk, and a seal replaced while
// other threads send never lets a datagram out in clear nor crashes (run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "CUdpSocket.h"
#include "UdpPeer.h"

namespace {

constexpr uint32_t kCode = 0x00C0FFEE;

SSecureKey Key(const char* psz) {
    SSecureKey key;
    EXPECT_EQ(DeriveSecureKey(psz, std::strlen(psz), kCode, ESecureKeyCost::Minimum, key), 0);
    return key;
}

class CCountingSocket : public CUdpSocket {
public:
    ~CCountingSocket() override { Stop(); }
    std::atomic<int> m_nReceived{0};
    std::atomic<int> m_nLastType{-1};

protected:
    void OnReceive(int nType, const uint8_t*, int, const sockaddr_in&) override {
        m_nLastType = nType;
        ++m_nReceived;
    }
};

TEST(SecureSocket, SealedSocketsTalkAndEverythingElseIsDropped) {
    const SSecureKey key = Key("swordfish");
    CCountingSocket a, b;
    for (CCountingSocket* p : {&a, &b}) {
        p->InstallSeal(std::make_unique<CSecureSeal>(key));
        EXPECT_EQ(p->GetSecureCode(), kCode);
        p->Start(0);
    }
    const int nPortB = b.WaitUntilBound();
    ASSERT_NE(a.WaitUntilBound(), 0);
    const sockaddr_in toB = LoopbackAddress(nPortB);
    ASSERT_GT(a.Send(7, "hi", 2, &toB), 0);
    CUdpPeer plain;
    plain.SendPacket(nPortB, kCode, 7, {'h', 'i'});
    for (int i = 0; i < 400 && b.m_nReceived.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(b.m_nReceived.load(), 1);
    EXPECT_EQ(b.m_nLastType.load(), 7);
    EXPECT_TRUE(b.ReportSealFailures(0));  // the plain one

    // Secure mode off again: plain datagrams with the code are taken as before.
    b.InstallSeal(nullptr);
    EXPECT_FALSE(b.IsSecure());
    plain.SendPacket(nPortB, kCode, 9, {});
    for (int i = 0; i < 400 && b.m_nReceived.load() == 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(b.m_nLastType.load(), 9);
}

TEST(SecureSocket, SealReplacedWhileOtherThreadsSend) {
    CCountingSocket socket;
    socket.InstallSeal(std::make_unique<CSecureSeal>(Key("one")));
    socket.Start(0);
    ASSERT_NE(socket.WaitUntilBound(), 0);
    CUdpPeer listener;
    const sockaddr_in dest = listener.Address();
    std::atomic<bool> bRun{true};
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t) {
        senders.emplace_back([&] {
            uint8_t abFrame[512];
            const uint8_t abVoice[132] = {};
            for (int i = 0; bRun.load() && i < 100000; ++i) {
                socket.Send(16, abVoice, sizeof abVoice, &dest);
                const int n =
                    socket.FrameDatagram(16, abVoice, sizeof abVoice, abFrame, sizeof abFrame);
                if (n > 0) {
                    socket.SendRaw(abFrame, static_cast<size_t>(n), dest);
                }
            }
        });
    }
    const SSecureKey two = Key("two");
    for (int i = 0; i < 50; ++i) {
        socket.InstallSeal(std::make_unique<CSecureSeal>(two));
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
        ASSERT_EQ(d.abData[4], PKT_SEALED) << "a datagram went out in clear";
    }
}

}  // namespace
