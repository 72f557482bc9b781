/*
 * Tests CSecureSeal, which seals a typed payload into a datagram under a key derived from a
 * passphrase and a secure code, and opens such datagrams or refuses them with a code for each kind
 * of fault. A table of cases builds one datagram each in a fresh SWorld, where a sender and a
 * receiver share the group key; a case may first deliver earlier datagrams to set the receiver's
 * replay window. The main test then checks the code and the opened payload. Further tests cover
 * drop counters and their timed summary, key derivation, size limits and in-place sealing, unique
 * counters across threads, and the same sealed bytes reaching two clients over UDP.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CSecureSeal.h"
#include "UdpPeer.h"
#include "WireTypes.h"

namespace {

constexpr uint32_t kCode = 0x1234ABCD;
// A second code for the cases whose datagrams or keys belong to another group.
constexpr uint32_t kOtherCode = 0x00000099;
constexpr char kPassphrase[] = "correct horse battery staple";

SSecureKey Derive(const char* pszPassphrase, uint32_t nCode) {
    SSecureKey key;
    EXPECT_EQ(DeriveSecureKey(pszPassphrase, std::strlen(pszPassphrase), nCode,
                              ESecureKeyCost::Minimum, key),
              0);
    return key;
}

const SSecureKey& GroupKey() {
    // Derived once on first use and shared by every world and test, so the derivation cost is paid
    // once.
    static const SSecureKey s_key = Derive(kPassphrase, kCode);
    return s_key;
}

using Bytes = std::vector<uint8_t>;

Bytes SealWith(CSecureSeal& seal, int nType, const Bytes& payload) {
    // The buffer is sized exactly, and the EXPECT checks that Seal fills all of it.
    Bytes out(PACKET_HEADER_SIZE + SEAL_OVERHEAD + payload.size());
    const int n =
        seal.Seal(nType, payload.data(), static_cast<int>(payload.size()), out.data(), out.size());
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

// A fixed pattern (3, 10, 17, …) makes any change to the payload show up in the comparison.
Bytes Adpcm() {
    Bytes block(132);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return block;
}

// Takes the datagram by value, so the original stays intact.
Bytes Flip(Bytes datagram, size_t nByte, int nBit = 0) {
    datagram[nByte] ^= static_cast<uint8_t>(1u << nBit);
    return datagram;
}

// One receiver and the parties around it; a case may deliver datagrams before its last one.
struct SWorld {
    // Two instances with one key: the receiver sees the sender as another party, not as its own
    // reflection.
    CSecureSeal sender{GroupKey()};
    CSecureSeal receiver{GroupKey()};

    int Deliver(Bytes datagram) {
        SUnsealed out;
        return receiver.Unseal(datagram.data(), datagram.size(), out);
    }
    Bytes Good() { return SealWith(sender, PKT_VOICE_ADPCM, Adpcm()); }
};

struct SCase {
    const char* pszName;
    std::function<Bytes(SWorld&)> make;  // the datagram judged (earlier ones are delivered here)
    int nExpected;
};

// Layout: header, then the nonce, whose counter occupies bytes 8 to 15, then the sealed body
// starting with the real type, then the tag at the end.
constexpr size_t kNonce = PACKET_HEADER_SIZE;
constexpr size_t kBody = PACKET_HEADER_SIZE + SEAL_NONCE_SIZE;

// The expected codes show what is checked before the tag: a foreign secure code, a non-sealed
// outer type, and sizes or a counter of zero. A bit flipped in the reserved header byte, the nonce
// or the body fails only at the tag, so the tag covers them. Replay is judged last, on datagrams
// that authenticate.
const SCase kCases[] = {
    {"good", [](SWorld& w) { return w.Good(); }, SEAL_OK},
    {"good, empty payload", [](SWorld& w) { return SealWith(w.sender, PKT_FLOOR_BUSY, {}); },
     SEAL_OK},
    {"header: secure code bit", [](SWorld& w) { return Flip(w.Good(), 0); }, SEAL_ERR_FOREIGN},
    {"header: type bit", [](SWorld& w) { return Flip(w.Good(), 4); }, SEAL_ERR_NOT_SEALED},
    {"header: reserved bit", [](SWorld& w) { return Flip(w.Good(), 5, 7); }, SEAL_ERR_BAD_TAG},
    {"header: length bit", [](SWorld& w) { return Flip(w.Good(), 7); }, SEAL_ERR_MALFORMED},
    {"nonce: sender id bit", [](SWorld& w) { return Flip(w.Good(), kNonce + 3); },
     SEAL_ERR_BAD_TAG},
    {"nonce: counter bit", [](SWorld& w) { return Flip(w.Good(), kNonce + 8, 5); },
     SEAL_ERR_BAD_TAG},
    {"nonce: tail bit", [](SWorld& w) { return Flip(w.Good(), kNonce + 23, 1); }, SEAL_ERR_BAD_TAG},
    {"nonce: counter zero",
     [](SWorld& w) {
         Bytes d = w.Good();
         // A counter of zero is refused as malformed before any tag check.
         std::memset(d.data() + kNonce + 8, 0, 8);
         return d;
     },
     SEAL_ERR_MALFORMED},
    {"body: real type bit", [](SWorld& w) { return Flip(w.Good(), kBody); }, SEAL_ERR_BAD_TAG},
    {"body: payload bit", [](SWorld& w) { return Flip(w.Good(), kBody + 70, 3); },
     SEAL_ERR_BAD_TAG},
    {"tag bit",
     [](SWorld& w) {
         Bytes d = w.Good();
         // The last byte lies in the tag.
         return Flip(d, d.size() - 1, 6);
     },
     SEAL_ERR_BAD_TAG},
    {"truncated by one byte",
     [](SWorld& w) {
         Bytes d = w.Good();
         // The declared length now exceeds the bytes present.
         d.pop_back();
         return d;
     },
     SEAL_ERR_MALFORMED},
    {"truncated, length rewritten to match",
     [](SWorld& w) {
         Bytes d = w.Good();
         d.pop_back();
         // With the length rewritten, the size check passes and only the tag fails.
         d[7] = static_cast<uint8_t>(d[7] - 1);
         return d;
     },
     SEAL_ERR_BAD_TAG},
    {"shorter than nonce, type and tag",
     [](SWorld& w) {
         Bytes d = w.Good();
         // Cut to one byte short of nonce, type and tag, with the length set to match, so only the
         // minimum size refuses it.
         d.resize(PACKET_HEADER_SIZE + SEAL_OVERHEAD - 1);
         d[6] = 0;
         d[7] = static_cast<uint8_t>(SEAL_OVERHEAD - 1);
         return d;
     },
     SEAL_ERR_MALFORMED},
    {"header only",
     [](SWorld& w) {
         Bytes d = w.Good();
         d.resize(PACKET_HEADER_SIZE);
         // A header that declares no body at all.
         d[6] = d[7] = 0;
         return d;
     },
     SEAL_ERR_MALFORMED},
    {"trailing byte beyond the declared length",
     [](SWorld& w) {
         Bytes d = w.Good();
         // Unlike ParsePacket, which ignores extra bytes, Unseal requires the size to match the
         // declared length exactly.
         d.push_back(0);
         return d;
     },
     SEAL_ERR_MALFORMED},
    {"larger than any datagram",
     [](SWorld& w) {
         Bytes d = w.Good();
         // The length field is made consistent with the oversize, so only the datagram size limit
         // refuses it.
         d.resize(MAX_DATAGRAM_SIZE + 1);
         const size_t nLength = d.size() - PACKET_HEADER_SIZE;
         d[6] = static_cast<uint8_t>(nLength >> 8);
         d[7] = static_cast<uint8_t>(nLength);
         return d;
     },
     SEAL_ERR_MALFORMED},
    {"replayed",
     [](SWorld& w) {
         Bytes d = w.Good();
         // Delivered once here, then judged a second time.
         EXPECT_EQ(w.Deliver(d), SEAL_OK);
         return d;
     },
     SEAL_ERR_REPLAY},
    {"late but inside the window",
     [](SWorld& w) {
         Bytes first = w.Good();
         // Worked: first has counter 1, kWindow − 2 more are sealed but dropped, and the delivered
         // one has counter kWindow. 1 is then kWindow − 1 behind, which is inside the window.
         for (uint64_t i = 0; i < CReplayWindow::kWindow - 2; ++i) {
             w.Good();
         }
         EXPECT_EQ(w.Deliver(w.Good()), SEAL_OK);
         return first;
     },
     SEAL_OK},
    {"older than the window",
     [](SWorld& w) {
         Bytes first = w.Good();
         // The delivered counter is kBits + 2, leaving first kBits + 1 behind, which this case
         // expects to be beyond the window.
         for (uint64_t i = 0; i < CReplayWindow::kBits; ++i) {
             w.Good();
         }
         EXPECT_EQ(w.Deliver(w.Good()), SEAL_OK);
         return first;
     },
     SEAL_ERR_REPLAY},
    {"forged far-future counter does not move the window",
     [](SWorld& w) {
         EXPECT_EQ(w.Deliver(w.Good()), SEAL_OK);
         Bytes forged = w.Good();
         // Byte 12 of the nonce is the fifth counter byte in little-endian order. Because the tag
         // is checked before the window moves, the next good datagram (counter 3) still opens.
         forged[kNonce + 12] = 0x7F;  // counter near 2^39, tag no longer fits
         EXPECT_EQ(w.Deliver(forged), SEAL_ERR_BAD_TAG);
         return w.Good();
     },
     SEAL_OK},
    {"wrong passphrase",
     [](SWorld&) {
         // The passphrase differs only by one trailing letter.
         CSecureSeal other(Derive("correct horse battery stapler", kCode));
         return SealWith(other, PKT_VOICE_ADPCM, Adpcm());
     },
     SEAL_ERR_BAD_TAG},
    {"other secure code",
     [](SWorld&) {
         // The header carries the other code, so it is refused as foreign before any tag check.
         CSecureSeal other(Derive(kPassphrase, kOtherCode));
         return SealWith(other, PKT_VOICE_ADPCM, Adpcm());
     },
     SEAL_ERR_FOREIGN},
    {"key salted with another code, sent under ours",
     [](SWorld&) {
         SSecureKey key = Derive(kPassphrase, kOtherCode);
         // The header is stamped with our code, so the code check passes and only the key, which
         // depends on the code, makes the tag fail.
         key.nSecureCode = kCode;
         CSecureSeal other(key);
         return SealWith(other, PKT_VOICE_ADPCM, Adpcm());
     },
     SEAL_ERR_BAD_TAG},
    {"our own, reflected", [](SWorld& w) { return SealWith(w.receiver, PKT_VOICE_ADPCM, Adpcm()); },
     SEAL_ERR_REFLECTED},
};

TEST(SecureSeal, AcceptsOnlyAuthenticFreshDatagrams) {
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // A fresh world for each case keeps replay state from leaking between cases.
        SWorld w;
        Bytes datagram = c.make(w);
        SUnsealed out;
        const int nResult = w.receiver.Unseal(datagram.data(), datagram.size(), out);
        EXPECT_EQ(nResult, c.nExpected);
        if (nResult == SEAL_OK) {
            // Each case that succeeds sealed one of these two types, so the type determines the
            // expected payload.
            EXPECT_TRUE(out.nType == PKT_VOICE_ADPCM || out.nType == PKT_FLOOR_BUSY);
            const Bytes expected = out.nType == PKT_VOICE_ADPCM ? Adpcm() : Bytes{};
            EXPECT_EQ(Bytes(out.pPayload, out.pPayload + out.nLength), expected);
        }
    }
}

TEST(SecureSeal, CountsDropsByKindAndSummarisesOncePerInterval) {
    SWorld w;
    const Bytes good = w.Good();
    EXPECT_EQ(w.Deliver(good), SEAL_OK);
    EXPECT_EQ(w.Deliver(good), SEAL_ERR_REPLAY);
    EXPECT_EQ(w.Deliver(Flip(w.Good(), kBody)), SEAL_ERR_BAD_TAG);
    EXPECT_EQ(w.Deliver(Flip(w.Good(), kBody + 1)), SEAL_ERR_BAD_TAG);
    EXPECT_EQ(w.Deliver(Bytes(good.begin(), good.begin() + 20)), SEAL_ERR_MALFORMED);
    EXPECT_EQ(w.Deliver(SealWith(w.receiver, 16, {})), SEAL_ERR_REFLECTED);
    // A plain unsealed hello is refused as NOT_SEALED, but the summary below does not count it.
    EXPECT_EQ(w.Deliver(MakePacket(kCode, PKT_HELLO, Bytes(40))), SEAL_ERR_NOT_SEALED);

    SSealFailures f;
    const uint32_t t0 = 0xFFFFF000u;  // the tick wraps around inside the interval
    // The first call returns a summary at once: 2 bad tags plus 1 each of replay, malformed and
    // reflected make the 5 in the text.
    ASSERT_TRUE(w.receiver.TakeFailureSummary(t0, f));
    EXPECT_EQ(f.nReplay, 1u);
    EXPECT_EQ(f.nBadTag, 2u);
    EXPECT_EQ(f.nMalformed, 1u);
    EXPECT_EQ(f.nReflected, 1u);
    char sz[200];
    FormatSealFailures(f, sz, sizeof sz);
    EXPECT_STREQ(sz,
                 "secure mode: dropped 5 datagrams since the last report (wrong passphrase or "
                 "damaged 2, replayed 1, malformed 1, reflected 1)");

    // One new drop after the report.
    EXPECT_EQ(w.Deliver(good), SEAL_ERR_REPLAY);
    // The interval runs from the last report, across the wrap; one tick short returns nothing.
    EXPECT_FALSE(w.receiver.TakeFailureSummary(t0 + CSecureSeal::kSummaryIntervalMs - 1, f));
    ASSERT_TRUE(w.receiver.TakeFailureSummary(t0 + CSecureSeal::kSummaryIntervalMs, f));
    EXPECT_EQ(f.Total(), 1u);
    // No drops since the last report, so nothing is returned even though the interval has passed.
    EXPECT_FALSE(w.receiver.TakeFailureSummary(t0 + 10 * CSecureSeal::kSummaryIntervalMs, f));
}

TEST(SecureSeal, KeyDependsOnPassphraseAndSecureCode) {
    const SSecureKey& key = GroupKey();
    const SSecureKey again = Derive(kPassphrase, kCode);
    const SSecureKey otherCode = Derive(kPassphrase, kOtherCode);
    // Only the case of the first letter differs.
    const SSecureKey otherPass = Derive("Correct horse battery staple", kCode);
    EXPECT_EQ(std::memcmp(key.abKey, again.abKey, SECURE_KEY_SIZE), 0);
    EXPECT_NE(std::memcmp(key.abKey, otherCode.abKey, SECURE_KEY_SIZE), 0);
    EXPECT_NE(std::memcmp(key.abKey, otherPass.abKey, SECURE_KEY_SIZE), 0);
    EXPECT_EQ(key.nSecureCode, kCode);

    SSecureKey empty;
    // An empty passphrase is refused, and so is a null pointer with a nonzero length.
    EXPECT_EQ(DeriveSecureKey("", 0, kCode, ESecureKeyCost::Minimum, empty), -1);
    EXPECT_EQ(DeriveSecureKey(nullptr, 3, kCode, ESecureKeyCost::Minimum, empty), -1);
}

TEST(SecureSeal, SealChecksLengthsAndRoom) {
    CSecureSeal sender(GroupKey());
    CSecureSeal receiver(GroupKey());
    // One byte larger than any datagram, so the last byte can serve as a guard.
    Bytes big(MAX_DATAGRAM_SIZE + 1);
    const Bytes payload(MAX_SEALED_PAYLOAD_SIZE, 0x5A);
    const int nMaxLength = static_cast<int>(payload.size());
    // The largest payload fills a datagram exactly; one byte more, or a byte less room, fails.
    EXPECT_EQ(sender.Seal(PKT_VOICE_MP3, payload.data(), nMaxLength + 1, big.data(), big.size()),
              SEAL_ERR_ARGS);
    EXPECT_EQ(
        sender.Seal(PKT_VOICE_MP3, payload.data(), nMaxLength, big.data(), MAX_DATAGRAM_SIZE - 1),
        SEAL_ERR_ARGS);
    // PKT_SEALED as the inner type, a type outside one byte, and a null payload with a nonzero
    // length are each refused.
    EXPECT_EQ(sender.Seal(PKT_SEALED, payload.data(), 1, big.data(), big.size()), SEAL_ERR_ARGS);
    EXPECT_EQ(sender.Seal(256, payload.data(), 1, big.data(), big.size()), SEAL_ERR_ARGS);
    EXPECT_EQ(sender.Seal(PKT_HELLO, nullptr, 1, big.data(), big.size()), SEAL_ERR_ARGS);
    big.back() = 0xEE;  // a guard that sealing must leave alone
    const int n = sender.Seal(PKT_VOICE_MP3, payload.data(), nMaxLength, big.data(), big.size());
    // The largest sealed payload gives exactly MAX_DATAGRAM_SIZE bytes.
    ASSERT_EQ(n, static_cast<int>(MAX_DATAGRAM_SIZE));
    EXPECT_EQ(big.back(), 0xEE);
    SUnsealed out;
    ASSERT_EQ(receiver.Unseal(big.data(), static_cast<size_t>(n), out), SEAL_OK);
    EXPECT_EQ(Bytes(out.pPayload, out.pPayload + out.nLength), payload);

    // A payload already in place behind the nonce is sealed without a separate buffer.
    Bytes inPlace(PACKET_HEADER_SIZE + SEAL_OVERHEAD + 132);
    const Bytes block = Adpcm();
    // SEAL_PLAIN_OFFSET is where the plaintext sits inside the sealed datagram, so the source
    // overlaps the output.
    std::memcpy(inPlace.data() + SEAL_PLAIN_OFFSET, block.data(), block.size());
    ASSERT_EQ(sender.Seal(PKT_VOICE_ADPCM, inPlace.data() + SEAL_PLAIN_OFFSET, 132, inPlace.data(),
                          inPlace.size()),
              static_cast<int>(inPlace.size()));
    ASSERT_EQ(receiver.Unseal(inPlace.data(), inPlace.size(), out), SEAL_OK);
    EXPECT_EQ(Bytes(out.pPayload, out.pPayload + out.nLength), block);
}

// Several threads seal at once (capture, socket, encoder): no two datagrams share a counter.
TEST(SecureSeal, ConcurrentSealsNeverShareACounter) {
    CSecureSeal sender(GroupKey());
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    // Each thread writes only its own vector, so collecting results needs no locking.
    std::vector<std::vector<uint64_t>> aCounters(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&sender, &aCounters, t] {
            const Bytes block = Adpcm();
            Bytes out(PACKET_HEADER_SIZE + SEAL_OVERHEAD + block.size());
            for (int i = 0; i < kEach; ++i) {
                sender.Seal(PKT_VOICE_ADPCM, block.data(), 132, out.data(), out.size());
                uint64_t n = 0;
                // The counter is the 8 bytes at offset 8 of the nonce.
                std::memcpy(&n, out.data() + kNonce + 8, 8);  // little-endian host
                aCounters[static_cast<size_t>(t)].push_back(n);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // One slot per possible counter: 4 × 2000 = 8000 distinct values in 1..8000 mean that every
    // counter was used exactly once.
    std::vector<bool> abSeen(kThreads * kEach + 1, false);
    for (const std::vector<uint64_t>& counters : aCounters) {
        for (uint64_t n : counters) {
            ASSERT_GE(n, 1u);
            ASSERT_LE(n, static_cast<uint64_t>(kThreads * kEach));
            EXPECT_FALSE(abSeen[n]) << n;
            abSeen[n] = true;
        }
    }
}

// A server seals a relayed block once and sends the same bytes to every client; each client
// opens it once, through real sockets on 127.0.0.1.
TEST(SecureSeal, OneSealedDatagramReachesEveryClientOverLoopback) {
    CSecureSeal server(GroupKey());
    CUdpPeer serverPeer;
    CUdpPeer clientPeers[2];
    // Each client has its own instance and so its own replay window.
    CSecureSeal clients[2] = {CSecureSeal(GroupKey()), CSecureSeal(GroupKey())};
    const Bytes relayed = SealWith(server, PKT_VOICE_ADPCM, Adpcm());
    for (int nRound = 0; nRound < 2; ++nRound) {  // the second round replays the same bytes
        for (CUdpPeer& peer : clientPeers) {
            // The identical bytes go to every client; nothing is sealed per client.
            serverPeer.SendTo(peer.Port(), relayed);
        }
        for (int i = 0; i < 2; ++i) {
            std::optional<SDatagram> got = clientPeers[i].Receive();
            ASSERT_TRUE(got.has_value());
            SUnsealed out;
            const int nResult = clients[i].Unseal(got->abData.data(), got->abData.size(), out);
            if (nRound == 0) {
                ASSERT_EQ(nResult, SEAL_OK);
                EXPECT_EQ(out.nType, PKT_VOICE_ADPCM);
                EXPECT_EQ(Bytes(out.pPayload, out.pPayload + out.nLength), Adpcm());
            } else {
                // In the second round the same bytes arrive again, and each client refuses them as
                // a replay.
                EXPECT_EQ(nResult, SEAL_ERR_REPLAY);
            }
        }
    }
}

}  // namespace
