// The link table on a clock of the test's own: minutes of two-way voice across rekeys lose no
// datagram (those in flight included) and never pause; a restarted end is noticed and linked
// again; an initiation replayed at the responder cannot push the working session aside; the key
// depends on passphrase and code; the drop summary reads as the log shows it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "CLinkTable.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kCode = 0x11AB0C0D;
constexpr uint32_t kStepMs = 20;  // one voice block each way per step

const SSecureKey& GroupKey() {
    static const SSecureKey s_key = [] {
        SSecureKey key;
        EXPECT_EQ(DeriveSecureKey("rekey", 5, kCode, ESecureKeyCost::Minimum, key), 0);
        return key;
    }();
    return s_key;
}

sockaddr_in Address(uint16_t nPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(nPort);
    return a;
}

// One end: its table, its address, and what is on the way to it (delivered a step later).
struct SEnd {
    std::unique_ptr<CLinkTable> pLinks = std::make_unique<CLinkTable>(GroupKey());
    sockaddr_in addr;
    std::deque<Bytes> inFlight;
    int nOpened = 0;
    int nInitiations = 0;

    explicit SEnd(uint16_t nPort) : addr(Address(nPort)) {}
};

// Seals one voice block from `from` to `to`; true when it went out (a session was there).
bool SendVoice(SEnd& from, SEnd& to, uint32_t nNowMs) {
    uint8_t abOut[256];
    uint8_t abInit[CLinkTable::kReplyRoom];
    size_t nInit = 0;
    const uint8_t abBlock[132] = {0x5A};
    const int n = from.pLinks->Seal(to.addr, 16, abBlock, sizeof abBlock, abOut, sizeof abOut,
                                    nNowMs, abInit, &nInit);
    if (nInit > 0) {
        ++from.nInitiations;
        to.inFlight.emplace_back(abInit, abInit + nInit);
    }
    if (n > 0) {
        to.inFlight.emplace_back(abOut, abOut + n);
    }
    return n > 0;
}

// Delivers everything on the way to `to`; handshake replies go on the way back.
void Deliver(SEnd& to, SEnd& from, uint32_t nNowMs) {
    std::deque<Bytes> arrived;
    arrived.swap(to.inFlight);
    for (Bytes& d : arrived) {
        SUnsealed out;
        uint8_t abReply[CLinkTable::kReplyRoom];
        size_t nReply = 0;
        const bool bData = d[4] == PKT_LINK_DATA;
        const int r =
            to.pLinks->Receive(d.data(), d.size(), from.addr, nNowMs, out, abReply, &nReply);
        if (nReply > 0) {
            from.inFlight.emplace_back(abReply, abReply + nReply);
        }
        if (bData) {
            EXPECT_EQ(r, SEAL_OK) << "a voice block was lost at " << nNowMs << " ms";
            to.nOpened += r == SEAL_OK ? 1 : 0;
        }
    }
}

TEST(LinkTable, RekeysWithoutLosingOrPausingVoice) {
    SEnd a(1000), b(2000);
    uint32_t nNow = 0xFFFF0000u;  // the tick wraps around during the run
    int nSent = 0;
    bool bLinked = false;
    for (int nStep = 0; nStep < 7 * 60 * 1000 / static_cast<int>(kStepMs); ++nStep) {
        nNow += kStepMs;
        const bool bA = SendVoice(a, b, nNow);
        const bool bB = SendVoice(b, a, nNow);
        if (bLinked) {
            ASSERT_TRUE(bA && bB) << "voice paused at step " << nStep;
        }
        bLinked = bLinked || (bA && bB);
        nSent += (bA ? 1 : 0) + (bB ? 1 : 0);
        Deliver(b, a, nNow);
        Deliver(a, b, nNow);
    }
    EXPECT_EQ(a.nOpened + b.nOpened, nSent);
    // Seven minutes: the first handshake and a rekey at least every two minutes since.
    EXPECT_GE(a.nInitiations + b.nInitiations, 4);
    EXPECT_LE(a.nInitiations + b.nInitiations, 10) << "handshakes without need";
}

TEST(LinkTable, RestartedEndIsLinkedAgainAndOldInitiationsAreRefused) {
    SEnd a(1000), b(2000);
    uint32_t nNow = 1000;
    for (int i = 0; i < 5; ++i, nNow += kStepMs) {
        SendVoice(a, b, nNow);
        Deliver(b, a, nNow);
        Deliver(a, b, nNow);
    }
    // Record A's next initiation (a rekey forced by B's silence would do; here: A restarts).
    a.pLinks = std::make_unique<CLinkTable>(GroupKey());
    ASSERT_FALSE(SendVoice(a, b, nNow));
    ASSERT_EQ(b.inFlight.size(), 1u);
    const Bytes recordedInit = b.inFlight.front();
    Deliver(b, a, nNow);
    Deliver(a, b, nNow);
    ASSERT_TRUE(SendVoice(a, b, nNow += kStepMs));
    Deliver(b, a, nNow);
    const int nOpened = b.nOpened;

    // The recorded initiation replayed at B from A's address: refused as older than the last
    // one taken, and voice goes on with the working session.
    b.inFlight.push_back(recordedInit);
    Deliver(b, a, nNow);
    EXPECT_TRUE(a.inFlight.empty()) << "a replayed initiation was answered";
    for (int i = 0; i < 3; ++i) {
        nNow += kStepMs;
        ASSERT_TRUE(SendVoice(a, b, nNow));
        ASSERT_TRUE(SendVoice(b, a, nNow));
        Deliver(b, a, nNow);
        Deliver(a, b, nNow);
    }
    EXPECT_EQ(b.nOpened, nOpened + 3);
    EXPECT_EQ(b.pLinks->TakeFailures().nReplay, 1u);

    // B restarts and loses its keys: A keeps sending unheard, then links again by itself.
    b.pLinks = std::make_unique<CLinkTable>(GroupKey());
    int nLostAtB = 0;
    bool bBack = false;
    for (int i = 0; i < 1000 && !bBack; ++i) {
        nNow += kStepMs;
        SendVoice(a, b, nNow);
        bBack = SendVoice(b, a, nNow);
        std::deque<Bytes> arrived;
        for (Bytes& d : b.inFlight) {
            SUnsealed out;
            uint8_t abReply[CLinkTable::kReplyRoom];
            size_t nReply = 0;
            if (b.pLinks->Receive(d.data(), d.size(), a.addr, nNow, out, abReply, &nReply) !=
                    SEAL_OK &&
                d[4] == PKT_LINK_DATA) {
                ++nLostAtB;
            }
            if (nReply > 0) {
                a.inFlight.emplace_back(abReply, abReply + nReply);
            }
        }
        b.inFlight.clear();
        Deliver(a, b, nNow);
    }
    EXPECT_TRUE(bBack) << "no new link after the restart";
    EXPECT_LE(nLostAtB, static_cast<int>(CLinkTable::kUnheardMs / kStepMs) + 2);
}

TEST(LinkTable, KeyDependsOnPassphraseAndSecureCode) {
    auto derive = [](const char* psz, uint32_t nCode) {
        SSecureKey key;
        EXPECT_EQ(DeriveSecureKey(psz, std::strlen(psz), nCode, ESecureKeyCost::Minimum, key), 0);
        return key;
    };
    const SSecureKey key = derive("Correct horse battery stapler", kCode);
    const SSecureKey again = derive("Correct horse battery stapler", kCode);
    const SSecureKey otherCode = derive("Correct horse battery stapler", kCode + 1);
    const SSecureKey otherPass = derive("Correct horse battery staple", kCode);
    EXPECT_EQ(std::memcmp(key.abKey, again.abKey, SECURE_KEY_SIZE), 0);
    EXPECT_NE(std::memcmp(key.abKey, otherCode.abKey, SECURE_KEY_SIZE), 0);
    EXPECT_NE(std::memcmp(key.abKey, otherPass.abKey, SECURE_KEY_SIZE), 0);
    EXPECT_EQ(key.nSecureCode, kCode);
    SSecureKey empty;
    EXPECT_EQ(DeriveSecureKey("", 0, kCode, ESecureKeyCost::Minimum, empty), -1);
    EXPECT_EQ(DeriveSecureKey(nullptr, 3, kCode, ESecureKeyCost::Minimum, empty), -1);
}

TEST(LinkTable, DropSummaryReadsAsLogged) {
    SSealFailures f;
    f.nBadTag = 2;
    f.nReplay = 1;
    char sz[200];
    FormatSealFailures(f, sz, sizeof sz);
    EXPECT_STREQ(sz,
                 "secure mode: dropped 3 datagrams since the last report (wrong passphrase or "
                 "damaged 2, replayed 1, malformed 0)");
    char szSmall[8];
    EXPECT_EQ(FormatSealFailures(f, szSmall, sizeof szSmall), 7);
}

}  // namespace
