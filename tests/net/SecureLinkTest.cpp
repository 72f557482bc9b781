// The per-link handshake and its sessions: what a holder of the passphrase, an outsider, a
// recorder and a second receiver can and cannot do with the bytes of one link.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "Packet.h"
#include "SecureLink.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The same code salts each key derivation and is given to every session in this file.
constexpr uint32_t kCode = 0x5EC0DE02;

// A failed derivation is reported by the EXPECT but does not stop the test; the key is returned
// either way.
SSecureKey Psk(const char* pszPassphrase) {
    SSecureKey key;
    EXPECT_EQ(DeriveSecureKey(pszPassphrase, std::strlen(pszPassphrase), kCode,
                              ESecureKeyCost::Minimum, key),
              0);
    return key;
}

// Both ends of one link after a completed handshake, with the datagrams that made it.
struct SLink {
    SLinkKeys initiator;
    SLinkKeys responder;
    Bytes init;
    Bytes response;
};

// Runs the three steps in order: Initiate writes the initiation, RespondToLink checks it and
// writes a response while filling the responder's keys, and Complete checks the response and fills
// the initiator's keys. Any step that fails yields nullopt, which is how the tests detect a
// passphrase mismatch on either side.
std::optional<SLink> Handshake(const SSecureKey& pskInitiator, const SSecureKey& pskResponder) {
    SLink link;
    CLinkInitiator hs;
    // Each message is written into 128 bytes of room, then trimmed to the length the step returns.
    link.init.resize(128);
    const int nInit = hs.Initiate(pskInitiator, 0, nullptr, link.init.data(), link.init.size());
    if (nInit <= 0) {
        return std::nullopt;
    }
    link.init.resize(static_cast<size_t>(nInit));
    link.response.resize(128);
    const int nResp = RespondToLink(pskResponder, link.init.data(), link.init.size(), 0,
                                    link.response.data(), link.response.size(), link.responder);
    if (nResp <= 0) {
        return std::nullopt;
    }
    link.response.resize(static_cast<size_t>(nResp));
    if (!hs.Complete(pskInitiator, link.response.data(), link.response.size(), link.initiator)) {
        return std::nullopt;
    }
    return link;
}

Bytes SealData(CLinkSession& session, int nType, const Bytes& payload, uint32_t nNowMs = 0) {
    // The buffer is exactly header plus link overhead plus payload, so Seal must fit in that room.
    Bytes out(PACKET_HEADER_SIZE + LINK_DATA_OVERHEAD + payload.size());
    const int n = session.Seal(nType, payload.data(), static_cast<int>(payload.size()), out.data(),
                               out.size(), nNowMs);
    EXPECT_GT(n, 0);
    // If sealing fails, an empty datagram comes back, so the later Open fails instead of reading
    // unwritten bytes.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

int OpenData(CLinkSession& session, Bytes datagram, SUnsealed* pOut = nullptr,
             uint32_t nNowMs = 0) {
    SUnsealed inner;
    const int n = session.Open(datagram.data(), datagram.size(), inner, nNowMs);
    if (pOut != nullptr) {
        *pOut = inner;
    }
    return n;
}

TEST(SecureLink, HandshakeGivesBothEndsMatchingKeysAndAnswersNoLargerThanAsked) {
    const SSecureKey psk = Psk("three blind mice");
    const auto link = Handshake(psk, psk);
    ASSERT_TRUE(link);
    // Each end's send key is the other end's receive key, and the two directions use different
    // keys.
    EXPECT_EQ(std::memcmp(link->initiator.abSend, link->responder.abRecv, LINK_KEY_SIZE), 0);
    EXPECT_EQ(std::memcmp(link->initiator.abRecv, link->responder.abSend, LINK_KEY_SIZE), 0);
    EXPECT_NE(std::memcmp(link->initiator.abSend, link->initiator.abRecv, LINK_KEY_SIZE), 0);
    // Each end learns the index the other chose as its own.
    EXPECT_EQ(link->initiator.nRemoteIndex, link->responder.nLocalIndex);
    EXPECT_EQ(link->responder.nRemoteIndex, link->initiator.nLocalIndex);
    // The responder never sends back more bytes than it received.
    EXPECT_LE(link->response.size(), link->init.size());

    CLinkSession a(link->initiator, kCode, 0);
    CLinkSession b(link->responder, kCode, 0);
    const Bytes voice(132, 0x5A);
    SUnsealed inner;
    ASSERT_EQ(OpenData(b, SealData(a, 240, voice), &inner), SEAL_OK);
    EXPECT_EQ(inner.nType, 240);
    EXPECT_EQ(inner.nLength, 132);
    // Data flows in the reverse direction too, with a larger payload.
    ASSERT_EQ(OpenData(a, SealData(b, 32, Bytes(512, 'r'))), SEAL_OK);
}

TEST(SecureLink, AnotherPassphraseGetsNoAnswerAndCannotComplete) {
    const SSecureKey psk = Psk("three blind mice");
    const SSecureKey other = Psk("see how they run");
    // The first case fails at the responder, the second at Complete.
    EXPECT_FALSE(Handshake(other, psk)) << "the responder answered a stranger";
    EXPECT_FALSE(Handshake(psk, other)) << "a stranger's response completed";
}

// A data datagram of one link opens on that link once: not again, not on any other link of the
// same passphrase (another receiver), not after a new handshake (a restart of either end).
TEST(SecureLink, DatagramOpensOnlyOnceAndOnlyOnItsOwnLink) {
    const SSecureKey psk = Psk("three blind mice");
    const auto ab = Handshake(psk, psk);
    // Two handshakes with one passphrase give two independent links.
    const auto ac = Handshake(psk, psk);
    ASSERT_TRUE(ab && ac);
    CLinkSession a(ab->initiator, kCode, 0);
    CLinkSession b(ab->responder, kCode, 0);
    CLinkSession c(ac->responder, kCode, 0);
    const Bytes hello = SealData(a, 16, Bytes(40, 'h'));
    EXPECT_EQ(OpenData(b, hello), SEAL_OK);
    EXPECT_EQ(OpenData(b, hello), SEAL_ERR_REPLAY);
    // c belongs to the second handshake, so its keys differ from b's even though the passphrase is
    // the same.
    EXPECT_NE(OpenData(c, hello), SEAL_OK) << "another receiver took it";

    // The same link after a restart: a new handshake with the same passphrase.
    const auto again = Handshake(psk, psk);
    ASSERT_TRUE(again);
    CLinkSession b2(again->responder, kCode, 0);
    EXPECT_NE(OpenData(b2, hello), SEAL_OK) << "an earlier run's datagram was taken";

    // Every damaged byte is detected.
    for (size_t i = 0; i < hello.size(); ++i) {
        // A freshly sealed datagram is damaged on each pass, so a refusal comes from the damage
        // and not from the counter having already been seen.
        Bytes damaged = SealData(a, 16, Bytes(40, 'h'));
        damaged[i] ^= 0x01;
        EXPECT_NE(OpenData(b, damaged), SEAL_OK) << "byte " << i;
    }
}

// A recorder with the passphrase learned later replays the recorded initiation to a responder:
// it gets a response with a fresh ephemeral key, and the recorded data still does not open.
TEST(SecureLink, PassphraseLearnedLaterDoesNotOpenRecordedTraffic) {
    const SSecureKey psk = Psk("three blind mice");
    const auto link = Handshake(psk, psk);
    ASSERT_TRUE(link);
    CLinkSession a(link->initiator, kCode, 0);
    const Bytes recorded = SealData(a, 240, Bytes(132, 0x33));

    // Sending the recorded initiation again produces a new response and new responder keys.
    SLinkKeys replayed;
    Bytes response(128);
    ASSERT_GT(RespondToLink(psk, link->init.data(), link->init.size(), 0, response.data(),
                            response.size(), replayed),
              0);
    CLinkSession attacker(replayed, kCode, 0);
    EXPECT_NE(OpenData(attacker, recorded), SEAL_OK);
    // The keys from that second response differ from the ones the original responder used.
    EXPECT_NE(std::memcmp(replayed.abRecv, link->responder.abRecv, LINK_KEY_SIZE), 0);
}

TEST(SecureLink, KeysAreRetiredByAgeAndByCount) {
    const SSecureKey psk = Psk("three blind mice");
    const auto link = Handshake(psk, psk);
    ASSERT_TRUE(link);
    // The session's age is counted from 1000, the time given at construction.
    CLinkSession a(link->initiator, kCode, 1000);
    EXPECT_FALSE(a.NeedsRekey(1000 + CLinkSession::kRekeyAfterMs - 1));
    // A rekey is wanted exactly kRekeyAfterMs after creation, not one tick before.
    EXPECT_TRUE(a.NeedsRekey(1000 + CLinkSession::kRekeyAfterMs));
    Bytes out(64);
    // At kRejectAfterMs the session refuses to seal at all.
    EXPECT_EQ(a.Seal(16, nullptr, 0, out.data(), out.size(), 1000 + CLinkSession::kRejectAfterMs),
              SEAL_ERR_ARGS);

    CLinkSession busy(link->initiator, kCode, 0);
    // Sealing kRekeyAfterDatagrams datagrams asks for a rekey by count alone, with no time
    // passing.
    for (uint64_t i = 0; i < CLinkSession::kRekeyAfterDatagrams; ++i) {
        ASSERT_GT(busy.Seal(16, nullptr, 0, out.data(), out.size(), 0), 0);
    }
    EXPECT_TRUE(busy.NeedsRekey(0));
}

TEST(SecureLink, CookieReplyIsSmallAndRidesOnTheNextInitiation) {
    const SSecureKey psk = Psk("three blind mice");
    CLinkInitiator hs;
    Bytes init(128);
    // Sender index 7; a first initiation carries no cookie.
    init.resize(static_cast<size_t>(hs.Initiate(psk, 7, nullptr, init.data(), init.size())));
    EXPECT_EQ(LinkInitCookie(init.data(), init.size()), nullptr);
    const uint8_t abCookie[LINK_COOKIE_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Bytes cookie(64);
    // The cookie reply is built from the initiation it answers.
    cookie.resize(static_cast<size_t>(
        WriteLinkCookie(kCode, init.data(), init.size(), abCookie, cookie.data(), cookie.size())));
    // The cookie reply is smaller than the initiation that caused it.
    EXPECT_LT(cookie.size(), init.size());
    // The reply is addressed to index 7, so the initiator can match it to its pending handshake.
    EXPECT_EQ(LinkReceiverIndex(cookie.data(), cookie.size()), 7u);

    Bytes again(128);
    again.resize(static_cast<size_t>(hs.Initiate(psk, 7, abCookie, again.data(), again.size())));
    // An initiation made with the cookie carries the same bytes.
    const uint8_t* pCarried = LinkInitCookie(again.data(), again.size());
    ASSERT_NE(pCarried, nullptr);
    EXPECT_EQ(std::memcmp(pCarried, abCookie, sizeof abCookie), 0);
    SLinkKeys keys;
    Bytes response(128);
    // The responder still completes a handshake whose initiation carries a cookie.
    EXPECT_GT(
        RespondToLink(psk, again.data(), again.size(), 0, response.data(), response.size(), keys),
        0);
}

}  // namespace
