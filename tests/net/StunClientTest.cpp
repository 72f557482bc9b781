// CStunClient on a real CUdpSocket with a fake STUN server on 127.0.0.1: the request leaves
// from the program's own socket, only the server's answer with our id is taken, and nothing a
// STUN answer looks like ever reaches the packet handler, in plain and in secure mode.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>

#include "CStunClient.h"
#include "StunMessage.h"
#include "UdpPeer.h"

namespace {

class CCountingSocket : public CUdpSocket {
public:
    ~CCountingSocket() override { Stop(); }
    std::atomic<int> m_nReceived{0};

protected:
    void OnReceive(int, const uint8_t*, int, const sockaddr_in&) override { ++m_nReceived; }
};

// A success response to the request in abRequest giving ip:port, XORed.
std::vector<uint8_t> Answer(const std::vector<uint8_t>& abRequest, uint32_t nIpHostOrder,
                            uint16_t nPort) {
    std::vector<uint8_t> ab(abRequest.begin(), abRequest.begin() + STUN_HEADER_SIZE);
    ab[0] = 0x01;
    ab[1] = 0x01;
    ab[3] = 12;
    const uint16_t nXPort = nPort ^ 0x2112;
    const uint32_t nXIp = nIpHostOrder ^ STUN_MAGIC_COOKIE;
    const std::vector<uint8_t> abAttr = {0x00,
                                         0x20,
                                         0,
                                         8,
                                         0,
                                         1,
                                         static_cast<uint8_t>(nXPort >> 8),
                                         static_cast<uint8_t>(nXPort),
                                         static_cast<uint8_t>(nXIp >> 24),
                                         static_cast<uint8_t>(nXIp >> 16),
                                         static_cast<uint8_t>(nXIp >> 8),
                                         static_cast<uint8_t>(nXIp)};
    ab.insert(ab.end(), abAttr.begin(), abAttr.end());
    return ab;
}

struct StunClient : ::testing::Test {
    CCountingSocket socket;
    int nPort = 0;
    void SetUp() override {
        socket.SetSecureCode(0x1234);
        socket.Start(0);
        nPort = socket.WaitUntilBound();
        ASSERT_NE(nPort, 0);
    }
    // Runs a query to server on another thread and returns the request it sent.
    std::future<bool> StartQuery(CStunClient& client, const CUdpPeer& server, sockaddr_in& mapped,
                                 int nTimeoutMs = 4000) {
        const sockaddr_in addr = server.Address();
        return std::async(std::launch::async, [&client, addr, &mapped, nTimeoutMs] {
            return client.Query(addr, mapped, nTimeoutMs);
        });
    }
};

TEST_F(StunClient, AnswerFromTheServerWithOurIdGivesTheMapping) {
    CStunClient client(socket);
    CUdpPeer server;
    sockaddr_in mapped{};
    auto result = StartQuery(client, server, mapped);
    const auto request = server.Receive();
    ASSERT_TRUE(request.has_value());
    ASSERT_EQ(request->abData.size(), STUN_HEADER_SIZE);
    EXPECT_EQ(ntohs(request->from.sin_port), nPort);  // from the program's own socket

    // Impostors first: the right id from another port, a wrong id from the server.
    CUdpPeer impostor;
    impostor.SendTo(nPort, Answer(request->abData, 0x0A000001, 1111));
    std::vector<uint8_t> abWrongId = Answer(request->abData, 0x0A000002, 2222);
    abWrongId[19] ^= 0xFF;
    server.SendTo(nPort, abWrongId);
    server.SendTo(nPort, Answer(request->abData, 0xC6336407, 50001));

    ASSERT_TRUE(result.get());
    EXPECT_EQ(ntohl(mapped.sin_addr.s_addr), 0xC6336407u);
    EXPECT_EQ(ntohs(mapped.sin_port), 50001);
    EXPECT_EQ(socket.m_nReceived.load(), 0);
}

TEST_F(StunClient, LostRequestIsSentAgainAndSilenceEndsInTime) {
    CStunClient client(socket);
    CUdpPeer server;
    sockaddr_in mapped{};
    auto result = StartQuery(client, server, mapped, 1200);
    const auto first = server.Receive();
    const auto second = server.Receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->abData, second->abData);  // the same transaction
    EXPECT_FALSE(result.get());
}

TEST_F(StunClient, SecureModeTakesTheAnswerAndStillDropsPlainPackets) {
    SSecureKey key;
    ASSERT_EQ(DeriveSecureKey("pw", 2, 0x1234, ESecureKeyCost::Minimum, key), 0);
    socket.SetSecureKey(&key);
    CStunClient client(socket);
    CUdpPeer server;
    sockaddr_in mapped{};
    auto result = StartQuery(client, server, mapped);
    const auto request = server.Receive();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->abData.size(), STUN_HEADER_SIZE);  // not sealed
    // An unsealed packet of ours from the STUN server's own address is not let in.
    server.SendPacket(nPort, 0x1234, 7, {1, 2, 3});
    server.SendTo(nPort, Answer(request->abData, 0x0A000009, 3478));
    ASSERT_TRUE(result.get());
    EXPECT_EQ(ntohs(mapped.sin_port), 3478);
    EXPECT_EQ(socket.m_nReceived.load(), 0);
}

TEST_F(StunClient, LateAnswerAfterTheQueryGoesNowhere) {
    std::vector<uint8_t> abRequest;
    CUdpPeer server;
    {
        CStunClient client(socket);
        sockaddr_in mapped{};
        auto result = StartQuery(client, server, mapped, 300);
        const auto request = server.Receive();
        ASSERT_TRUE(request.has_value());
        abRequest = request->abData;
        EXPECT_FALSE(result.get());
    }
    server.SendTo(nPort, Answer(abRequest, 0x0A000001, 1));
    // A plain packet after it still arrives: the socket goes on working without the client.
    server.SendPacket(nPort, 0x1234, 7, {});
    for (int i = 0; i < 400 && socket.m_nReceived.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(socket.m_nReceived.load(), 1);
}

}  // namespace
