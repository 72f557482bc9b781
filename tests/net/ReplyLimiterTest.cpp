/*
 * Checks CReplyLimiter, which decides from a sender address and a tick value whether to answer.
 * The tests show three rules: one answer per host per 1000 ticks whatever its source port, a total
 * cap across all senders per second, and correct elapsed time when the tick wraps past its 32-bit
 * maximum.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "CReplyLimiter.h"
#include "UdpPeer.h"

namespace {

sockaddr_in Sender(uint32_t n) {
    // Each n gives its own IPv4 address and a port that also varies with n, so limits here apply
    // per host.
    sockaddr_in addr = LoopbackAddress(4000 + static_cast<int>(n % 1000));
    addr.sin_addr.s_addr = htonl(0x0B000000u + n);
    return addr;
}

TEST(ReplyLimiter, OncePerSecondPerSender) {
    CReplyLimiter limiter;
    const uint32_t t0 = 100000;
    EXPECT_TRUE(limiter.Allow(Sender(1), t0));
    EXPECT_FALSE(limiter.Allow(Sender(1), t0 + 10));
    EXPECT_FALSE(limiter.Allow(Sender(1), t0 + 999));
    EXPECT_TRUE(limiter.Allow(Sender(2), t0 + 10));
    EXPECT_TRUE(limiter.Allow(Sender(1), t0 + 1000));  // a well-behaved client: one hello a second
    EXPECT_TRUE(limiter.Allow(Sender(1), t0 + 2000));
}

TEST(ReplyLimiter, ManySourcePortsOfOneHostAreOneSender) {
    CReplyLimiter limiter;
    const uint32_t t0 = 70000;
    int nAllowed = 0;
    for (int nPort = 1; nPort <= 64; ++nPort) {
        sockaddr_in from = Sender(7);
        from.sin_port = htons(static_cast<uint16_t>(20000 + nPort));
        // All 64 ports belong to one host within 64 ticks, so only the first is allowed.
        nAllowed += limiter.Allow(from, t0 + static_cast<uint32_t>(nPort)) ? 1 : 0;
    }
    EXPECT_EQ(nAllowed, 1);
}

TEST(ReplyLimiter, CapsAllAnswersPerSecondWhateverTheSenders) {
    CReplyLimiter limiter;
    const uint32_t t0 = 5000;
    int nAllowed = 0;
    for (uint32_t n = 0; n < 100000; ++n) {  // a flood of spoofed senders within one second
        // n / 1000 keeps all 100000 distinct senders within ticks t0 to t0 + 99, so only the total
        // cap limits them.
        nAllowed += limiter.Allow(Sender(n), t0 + n / 1000) ? 1 : 0;
    }
    EXPECT_EQ(nAllowed, CReplyLimiter::kPerSecondTotal);
    EXPECT_TRUE(limiter.Allow(Sender(999999), t0 + 1000));  // the next second answers again
}

TEST(ReplyLimiter, WrapsWithTheTickCount) {
    CReplyLimiter limiter;
    EXPECT_TRUE(limiter.Allow(Sender(1), 0xFFFFFF00u));
    EXPECT_FALSE(limiter.Allow(Sender(1), 0xFFFFFF00u + 500));
    // 0xFFFFFF00 + 1200 wraps around to 944, yet 1200 ticks have passed, so the answer is allowed;
    // at +500 only 500 have passed.
    EXPECT_TRUE(limiter.Allow(Sender(1), 0xFFFFFF00u + 1200));
}

}  // namespace
