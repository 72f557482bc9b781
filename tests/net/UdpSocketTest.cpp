/*
 * Tests CUdpSocket over loopback against CUdpPeer endpoints: the header it writes, fan-out sends,
 * filtering by secure code, dropping of malformed lengths, restart, bind failure, name resolution
 * and repeated Stop. CRecordingSocket copies each packet handed to OnReceive into a list under a
 * mutex. It wakes WaitFor through a condition variable, so the test thread can wait on the
 * receiving side. Before each fixture test, the socket is started on a port the system picks.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "CUdpSocket.h"
#include "Cp932.h"
#include "FakeMainWindow.h"
#include "Packet.h"
#include "UdpPeer.h"
#include "WireTypes.h"

namespace {

struct SReceived {
    int nType;
    std::vector<uint8_t> abPayload;
    sockaddr_in from;
};

// Records every packet the transport hands to the receive handler.
class CRecordingSocket : public CUdpSocket {
public:
    ~CRecordingSocket() override { Stop(); }

    // Returns a copy of everything received once nCount packets have arrived or the timeout has
    // run out. It never fails on its own, so callers check the size.
    std::vector<SReceived> WaitFor(size_t nCount, int nTimeoutMs = 2000) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                      [&] { return m_aReceived.size() >= nCount; });
        return m_aReceived;
    }

protected:
    // The lock guards the list that WaitFor reads from the test thread.
    void OnReceive(int nType, const uint8_t* pPayload, int nLength,
                   const sockaddr_in& from) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_aReceived.push_back({nType, std::vector<uint8_t>(pPayload, pPayload + nLength), from});
        m_cv.notify_all();
    }
    void OnBindFailed(int nError) override { m_nBindError = nError; }

public:
    std::atomic<int> m_nBindError{0};

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<SReceived> m_aReceived;
};

class UdpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_socket.Start(0);
        // WaitUntilBound returns the bound port, or 0 when the bind failed, which the bind-failure
        // test relies on.
        m_nPort = m_socket.WaitUntilBound();
        ASSERT_NE(m_nPort, 0);
    }
    // The fake main window lets tests check that the transport posts no messages of its own.
    CFakeMainWindow m_wnd;
    CRecordingSocket m_socket;
    CUdpPeer m_peer;
    int m_nPort = 0;
};

TEST_F(UdpSocketTest, SendsExactHeaderToTheRemote) {
    m_socket.SetSecureCode(0xA1B2C3D4);
    m_socket.SetRemote("127.0.0.1", m_peer.Port());
    m_socket.Send(PKT_FLOOR_BUSY, nullptr, 0);
    auto d = m_peer.Receive();
    ASSERT_TRUE(d);
    // Header trace: the code 0xA1B2C3D4 goes out low byte first as D4 C3 B2 A1. Then come the type
    // in byte 4, a zero byte 5, and the payload length in bytes 6 and 7.
    EXPECT_EQ(d->abData, (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1, 0x30, 0, 0, 0}));
    EXPECT_EQ(ntohs(d->from.sin_port), m_nPort);  // sent from the bound socket

    std::vector<uint8_t> block(132, 0x5A);
    sockaddr_in dest = m_peer.Address();
    m_socket.Send(PKT_VOICE_ADPCM, block.data(), 132, &dest);
    d = m_peer.Receive();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->abData.size(), 140u);
    // Eight header bytes plus 132 payload bytes make 140, and the length field reads 0x0084, which
    // is 132 with the high byte first.
    EXPECT_EQ(std::vector<uint8_t>(d->abData.begin() + 4, d->abData.begin() + 8),
              (std::vector<uint8_t>{0xF0, 0x00, 0x00, 0x84}));
    EXPECT_EQ(std::vector<uint8_t>(d->abData.begin() + 8, d->abData.end()), block);
}

// Every destination receives the datagram exactly once, byte for byte; more than one batch,
// and a destination the system refuses in the middle, which is skipped.
TEST_F(UdpSocketTest, SendToManyReachesEveryDestinationOnce) {
    m_socket.SetSecureCode(0x11223344);
    const std::vector<uint8_t> block(132, 0xA5);
    const std::vector<uint8_t> expected = MakePacket(0x11223344, PKT_VOICE_ADPCM, block);
    struct SCase {
        int nPeers;
        int nRefusedAt;  // index of an unsendable address among the destinations, -1: none
    };
    // A refused address is inserted just before peer nRefusedAt, so the list holds nPeers plus one
    // entries while SendToMany must still return nPeers. The 16-peers case puts the failure first.
    for (const SCase& c : {SCase{1, -1}, SCase{15, -1}, SCase{20, 7}, SCase{16, 0}}) {
        SCOPED_TRACE(testing::Message() << c.nPeers << " peers, refused at " << c.nRefusedAt);
        std::vector<std::unique_ptr<CUdpPeer>> aPeers;
        std::vector<sockaddr_in> aDest;
        for (int i = 0; i < c.nPeers; ++i) {
            if (i == c.nRefusedAt) {
                aDest.push_back(LoopbackAddress(0));  // port 0: the send fails
            }
            aPeers.push_back(std::make_unique<CUdpPeer>());
            aDest.push_back(aPeers.back()->Address());
        }
        EXPECT_EQ(m_socket.SendToMany(PKT_VOICE_ADPCM, block.data(), 132, aDest.data(),
                                      static_cast<int>(aDest.size())),
                  c.nPeers);
        for (const auto& pPeer : aPeers) {
            const std::vector<SDatagram> got = pPeer->Drain(50);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].abData, expected);
            EXPECT_EQ(ntohs(got[0].from.sin_port), m_nPort);
        }
    }
    // A datagram framed by the caller goes out byte for byte.
    CUdpPeer raw1, raw2;
    const sockaddr_in aRaw[2] = {raw1.Address(), raw2.Address()};
    EXPECT_EQ(m_socket.SendRawToMany(expected.data(), static_cast<int>(expected.size()), aRaw, 2),
              2);
    for (const CUdpPeer* pPeer : {&raw1, &raw2}) {
        const std::vector<SDatagram> got = pPeer->Drain(50);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].abData, expected);
    }
    // A zero-length raw datagram gets -1. With no destinations, an empty payload returns 0, while
    // a null payload claiming 4 bytes gets -1.
    EXPECT_EQ(m_socket.SendRawToMany(expected.data(), 0, aRaw, 2), -1);
    EXPECT_EQ(m_socket.SendToMany(PKT_HELLO, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(m_socket.SendToMany(PKT_HELLO, nullptr, 4, nullptr, 0), -1);
}

TEST_F(UdpSocketTest, FiltersBySecureCode) {
    const uint32_t nCode = 0x01020304;
    m_socket.SetSecureCode(nCode);
    // The code is compared in wire byte order, so its byte-swapped form does not pass.
    m_peer.SendPacket(m_nPort, 0x04030201, PKT_HELLO, {1});  // the code byte-swapped: dropped
    auto wrongByte5 = MakePacket(nCode, PKT_HELLO, {2});
    wrongByte5[5] = 0x77;  // the reserved byte is not examined
    m_peer.SendTo(m_nPort, wrongByte5);
    // Only the second datagram passes, so exactly one packet is expected, with payload 2.
    auto got = m_socket.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].abPayload, std::vector<uint8_t>{2});
    // A sender the session never saw is delivered like any other.
    EXPECT_EQ(got[0].from.sin_port, htons(static_cast<uint16_t>(m_peer.Port())));
}

TEST_F(UdpSocketTest, AllZeroCodeAcceptedWhileNoneIsSet) {
    m_peer.SendPacket(m_nPort, 0, PKT_TRACK_RELAY, {'h', 'i', 0});
    auto got = m_socket.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].nType, PKT_TRACK_RELAY);
}

TEST_F(UdpSocketTest, MalformedLengthsAreDroppedNotReadPastTheDatagram) {
    // All three carry the zero code, so only the length checks can drop them: too short, 0xFFFF
    // declared with no payload, and 132 declared with three bytes present.
    const std::vector<std::vector<uint8_t>> aBad = {
        {0, 0, 0},                              // shorter than a header
        {0, 0, 0, 0, 16, 0, 0xFF, 0xFF},        // declares 65535 bytes, carries none
        {0, 0, 0, 0, 240, 0, 0, 132, 1, 2, 3},  // a truncated ADPCM block
    };
    for (const auto& bad : aBad) {
        m_peer.SendTo(m_nPort, bad);
    }
    m_peer.SendPacket(m_nPort, 0, PKT_HELLO, {9, 9});  // then one good datagram
    auto got = m_socket.WaitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].abPayload, (std::vector<uint8_t>{9, 9}));
}

TEST_F(UdpSocketTest, RestartOnTheSamePortSucceeds) {
    // Starting again on the port it already holds must rebind to that same port and post nothing
    // to the window.
    m_socket.Start(m_nPort);
    ASSERT_EQ(m_socket.WaitUntilBound(), m_nPort);
    m_peer.SendPacket(m_nPort, 0, PKT_HELLO, {});
    EXPECT_EQ(m_socket.WaitFor(1).size(), 1u);
    EXPECT_TRUE(m_wnd.Messages().empty());
}

TEST_F(UdpSocketTest, BindFailureIsReportedToTheOwnerAndSendsFailQuietly) {
    CRecordingSocket other;
    // A second socket on the held port binds to nothing: WaitUntilBound gives 0, OnBindFailed gets
    // EADDRINUSE, and Send then returns -1.
    other.Start(m_nPort);  // the port is taken
    EXPECT_EQ(other.WaitUntilBound(), 0);
    EXPECT_EQ(other.m_nBindError.load(), EADDRINUSE);
    EXPECT_TRUE(m_wnd.Messages().empty()) << "the transport shows nothing itself";
    EXPECT_EQ(other.Send(PKT_HELLO, nullptr, 0), -1);
}

TEST(UdpSocketResolve, NamesAndAddresses) {
    CUdpSocket socket;
    EXPECT_EQ(CUdpSocket::Resolve("127.0.0.1"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(CUdpSocket::Resolve("localhost"), htonl(INADDR_LOOPBACK));
    // An unresolvable name makes SetRemote return address 0, yet the stored remote still keeps the
    // port, in network order, and the IPv4 family.
    EXPECT_EQ(socket.SetRemote("no.such.host.invalid", 9013), 0u);
    sockaddr_in remote = socket.GetRemoteAddress();
    EXPECT_EQ(remote.sin_addr.s_addr, 0u);
    EXPECT_EQ(remote.sin_port, htons(9013));
    EXPECT_EQ(remote.sin_family, AF_INET);
}

// The test passes by finishing: Stop before any Start, and Stop twice after PostQuit, must neither
// hang nor crash.
TEST(UdpSocketStop, StopWithoutStartAndTwiceIsHarmless) {
    CUdpSocket socket;
    socket.Stop();
    socket.Start(0);
    EXPECT_NE(socket.WaitUntilBound(), 0);
    socket.PostQuit();
    socket.Stop();
    socket.Stop();
}

}  // namespace
