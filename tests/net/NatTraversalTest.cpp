// CNatTraversal with port mapping off and two fake STUN servers on loopback addresses: what the
// servers see decides the public address and the symmetric-NAT verdict. The STUN server list
// setting is read as the user writes it.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CNatTraversal.h"
#include "CUdpSocket.h"
#include "StunMessage.h"
#include "UdpPeer.h"

namespace {

// Answers one binding request with the given public port (address 198.51.100.9).
void AnswerOnce(const CUdpPeer& server, int nClientPort, uint16_t nPublicPort) {
    // A failed ASSERT here returns only from this helper, and the test then fails on the missing
    // report.
    const auto request = server.Receive(5000);
    ASSERT_TRUE(request.has_value());
    // Copying the request's header keeps its transaction identifier, so the client can match this
    // reply to its query.
    std::vector<uint8_t> ab(request->abData.begin(), request->abData.begin() + STUN_HEADER_SIZE);
    // These two bytes set the message type to a binding success response.
    ab[0] = 0x01;
    ab[1] = 0x01;
    // The body length is 12: one attribute made of a 4-byte type and length followed by 8 bytes of
    // value.
    ab[3] = 12;
    // In the XOR-mapped form, the port is XORed with the top 16 bits of the magic cookie and the
    // address with the whole cookie; the client undoes this to read the values.
    const uint16_t nX = nPublicPort ^ 0x2112;
    const uint32_t nIp = 0xC6336409u ^ STUN_MAGIC_COOKIE;
    // Attribute type and length 8, then a zero byte, family 1 for IPv4, the port and the address,
    // all big-endian.
    const std::vector<uint8_t> abAttr = {0x00,
                                         0x20,
                                         0,
                                         8,
                                         0,
                                         1,
                                         static_cast<uint8_t>(nX >> 8),
                                         static_cast<uint8_t>(nX),
                                         static_cast<uint8_t>(nIp >> 24),
                                         static_cast<uint8_t>(nIp >> 16),
                                         static_cast<uint8_t>(nIp >> 8),
                                         static_cast<uint8_t>(nIp)};
    ab.insert(ab.end(), abAttr.begin(), abAttr.end());
    server.SendTo(nClientPort, ab);
}

// One scenario: the public port each server reports and whether that should count as a symmetric
// NAT.
struct SCase {
    const char* pszName;
    uint16_t nSeenByFirst;
    uint16_t nSeenBySecond;
    bool bSymmetric;
};

TEST(NatTraversal, TwoServersDecidePublicAddressAndSymmetricNat) {
    // The same port from both servers means one mapping for all destinations; a different port
    // (40000 against 40001) means a mapping per destination.
    for (const SCase& c : {SCase{"same port: a cone NAT", 40000, 40000, false},
                           SCase{"a port per destination: symmetric", 40000, 40001, true}}) {
        SCOPED_TRACE(c.pszName);
        CUdpSocket socket;
        socket.Start(0);
        // Port 0 lets the system choose; the bound port is what the fake servers answer to, and 0
        // means binding failed.
        const int nPort = socket.WaitUntilBound();
        ASSERT_NE(nPort, 0);
        CUdpPeer first(0x7F000001);
        CUdpPeer second(0x7F000002);  // another address, as two servers must have
        SNatOptions options;
        // With port mapping off, only the STUN answers decide the reachability.
        options.bMapPort = false;
        options.aStunServers = {first.Address(), second.Address()};
        std::atomic<int> nReports{0};
        CNatTraversal traversal;
        traversal.Start(socket, options, [&nReports](const SNatState&) { ++nReports; });
        // Each server answers on its own thread, so neither answer waits for the other.
        std::thread a([&] { AnswerOnce(first, nPort, c.nSeenByFirst); });
        std::thread b([&] { AnswerOnce(second, nPort, c.nSeenBySecond); });
        a.join();
        b.join();
        // Polls for up to 1000 × 5 ms, about 5 s, for the first report.
        for (int i = 0; i < 1000 && nReports.load() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const SNatState state = traversal.Current();
        // Both answers must produce exactly one report, not one per server.
        EXPECT_EQ(nReports.load(), 1);
        EXPECT_EQ(state.eReach, EReachability::StunOnly);
        // The public port is the one the first server saw, even when the second saw another.
        EXPECT_EQ(ntohs(state.publicAddr.sin_port), c.nSeenByFirst);
        EXPECT_EQ(ntohl(state.publicAddr.sin_addr.s_addr), 0xC6336409u);
        EXPECT_EQ(state.bSymmetric, c.bSymmetric);
        EXPECT_EQ(state.nLocalPort, nPort);
        // The traversal is stopped before the socket it was started on.
        traversal.Stop();
        socket.Stop();
    }
}

TEST(NatTraversal, NoAnswerMeansNotReachable) {
    CUdpSocket socket;
    socket.Start(0);
    ASSERT_NE(socket.WaitUntilBound(), 0);
    CUdpPeer silent;
    SNatOptions options;
    options.bMapPort = false;
    options.aStunServers = {silent.Address()};
    // A 300 ms timeout lets the unanswered query give up well inside the polling window of about 5
    // s.
    options.nStunTimeoutMs = 300;
    std::atomic<bool> bReported{false};
    CNatTraversal traversal;
    traversal.Start(socket, options, [&bReported](const SNatState&) { bReported = true; });
    for (int i = 0; i < 1000 && !bReported.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // With no answer and no port mapping, the verdict is NotReachable.
    EXPECT_EQ(traversal.Current().eReach, EReachability::NotReachable);
    EXPECT_STREQ(ReachabilityName(EReachability::NotReachable), "not reachable");
}

TEST(NatTraversal, StunServerSettingIsReadAsWritten) {
    // Commas and runs of spaces both separate entries.
    const auto a = ResolveStunServers("127.0.0.1:19302, 127.0.0.2  127.0.0.3:0 127.0.0.4:x");
    ASSERT_EQ(a.size(), 2u);  // a port of 0 or junk leaves the entry out
    EXPECT_EQ(ntohs(a[0].sin_port), 19302);
    // An entry without a port gets 3478, the usual STUN port.
    EXPECT_EQ(ntohs(a[1].sin_port), 3478);
    EXPECT_EQ(ntohl(a[1].sin_addr.s_addr), 0x7F000002u);
    EXPECT_TRUE(ResolveStunServers("").empty());
}

}  // namespace

namespace {

// Closing the program never waits out a STUN time-out: Stop ends the query at once.
TEST(NatTraversal, StopCutsASilentQueryShort) {
    CUdpSocket socket;
    socket.Start(0);
    ASSERT_NE(socket.WaitUntilBound(), 0);
    CUdpPeer silent;
    SNatOptions options;
    options.bMapPort = false;
    options.aStunServers = {silent.Address()};
    // The timeout is far longer than the test allows, so only Stop can end the query in time.
    options.nStunTimeoutMs = 120000;
    CNatTraversal traversal;
    traversal.Start(socket, options, nullptr);
    // Waiting until the server holds the request ensures that Stop interrupts a query still in
    // flight.
    ASSERT_TRUE(silent.Receive(5000).has_value());  // the query is waiting now
    const auto t0 = std::chrono::steady_clock::now();
    traversal.Stop();
    // The 60 s bound is half the timeout, so passing shows that Stop did not wait it out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    // A query cut short leaves the state Unknown rather than NotReachable.
    EXPECT_EQ(traversal.Current().eReach, EReachability::Unknown);
}

}  // namespace
