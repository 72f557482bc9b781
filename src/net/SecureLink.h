#pragma once
// Per-link session keys for secure mode: a handshake between the two ends of one link in the
// manner of the Noise framework's NNpsk0 pattern
//
//   -> psk, e
//   <- e, ee
//
// built from libsodium's primitives: X25519 for the key exchange, BLAKE2b (and HMAC-BLAKE2b as
// the HKDF) for hashing and key derivation, XChaCha20-Poly1305 as the AEAD. The pre-shared key
// is the passphrase key (SecureKey.h), mixed in before anything else, so only a holder of the
// passphrase can produce an initiation that opens or a response that completes. Each handshake
// draws fresh ephemeral keys: the session keys of one link open nothing of another link nor of
// an earlier run, and a passphrase learned later does not open recorded traffic (the ephemeral
// secrets are gone).
//
// Payloads behind the usual 8-byte header (the secure code in clear, as ever):
//   PKT_LINK_INIT      sender index (4) | initiator ephemeral (32) | sealed stamp (8 + 16)
//                      [| cookie (16), when the responder asked for one]               60 / 76
//   PKT_LINK_RESPONSE  sender index (4) | receiver index (4) | responder ephemeral (32) |
//                      sealed nothing (16)                                                 56
//   PKT_LINK_COOKIE    receiver index (4) | cookie (16)                                    20
//   PKT_LINK_DATA      receiver index (4) | counter (8, little-endian) |
//                      sealed real type byte and payload (1 + n + 16)
// A response or a cookie is never larger than the initiation it answers, so nobody can use a
// responder to send a third party more than was sent to it. The header, index and counter are
// the associated data of a data datagram: a change to any byte is detected.
//
// Thread rules: the objects hold no locks; each is used by one thread at a time.

#include <cstddef>
#include <cstdint>

#include "CReplayWindow.h"
#include "SealResult.h"
#include "SecureKey.h"

constexpr int PKT_LINK_INIT = 0x5F;      // 95
constexpr int PKT_LINK_RESPONSE = 0x60;  // 96
constexpr int PKT_LINK_COOKIE = 0x61;    // 97
constexpr int PKT_LINK_DATA = 0x62;      // 98

constexpr size_t LINK_KEY_SIZE = 32;
constexpr size_t LINK_COOKIE_SIZE = 16;
constexpr size_t LINK_INIT_PAYLOAD = 4 + 32 + 8 + 16;
constexpr size_t LINK_INIT_WITH_COOKIE_PAYLOAD = LINK_INIT_PAYLOAD + LINK_COOKIE_SIZE;
constexpr size_t LINK_RESPONSE_PAYLOAD = 4 + 4 + 32 + 16;
constexpr size_t LINK_COOKIE_PAYLOAD = 4 + LINK_COOKIE_SIZE;
constexpr size_t LINK_DATA_OVERHEAD = 4 + 8 + 1 + 16;  // payload bytes beyond the real payload
static_assert(LINK_RESPONSE_PAYLOAD <= LINK_INIT_PAYLOAD);
static_assert(LINK_COOKIE_PAYLOAD <= LINK_INIT_PAYLOAD);

// A session's keys: what we seal with, what we open with, and both ends' indices.
struct SLinkKeys {
    uint8_t abSend[LINK_KEY_SIZE] = {};
    uint8_t abRecv[LINK_KEY_SIZE] = {};
    uint32_t nLocalIndex = 0;   // what the other end writes into datagrams for us
    uint32_t nRemoteIndex = 0;  // what we write into datagrams for it
};

// The initiator's side of one handshake.
class CLinkInitiator {
public:
    CLinkInitiator() = default;
    ~CLinkInitiator();
    CLinkInitiator(const CLinkInitiator&) = delete;
    CLinkInitiator& operator=(const CLinkInitiator&) = delete;

    // Draws a fresh ephemeral key and writes the initiation datagram into pOut (with pCookie's
    // LINK_COOKIE_SIZE bytes appended when not null). nStamp, sealed inside, grows with every
    // initiation of a run, so a responder can refuse an older initiation replayed after a newer
    // one. Returns its size, or -1.
    int Initiate(const SSecureKey& psk, uint32_t nLocalIndex, const uint8_t* pCookie, uint8_t* pOut,
                 size_t nOutSize, uint64_t nStamp = 0);
    // Completes the handshake with a received response datagram; true with the session's keys.
    // The ephemeral secret is wiped either way on success; a failed response leaves the
    // handshake waiting for the right one.
    bool Complete(const SSecureKey& psk, const uint8_t* pDatagram, size_t nBytes, SLinkKeys& keys);
    bool Pending() const { return m_bPending; }
    uint32_t LocalIndex() const { return m_nLocalIndex; }

private:
    uint8_t m_abCk[64] = {};
    uint8_t m_abH[64] = {};
    uint8_t m_abEphemeralSecret[32] = {};
    uint8_t m_abEphemeralPublic[32] = {};
    uint32_t m_nLocalIndex = 0;
    bool m_bPending = false;
};

// The responder's side: reads an initiation datagram and writes the response into pOut. Returns
// the response's size with the session's keys, or -1 when the initiation does not open (another
// passphrase, damage, forgery): then nothing must be sent. pStamp, when not null, receives the
// initiation's stamp.
int RespondToLink(const SSecureKey& psk, const uint8_t* pDatagram, size_t nBytes,
                  uint32_t nLocalIndex, uint8_t* pOut, size_t nOutSize, SLinkKeys& keys,
                  uint64_t* pStamp = nullptr);

// The cookie an initiation carries, when it carries one (nullptr otherwise).
const uint8_t* LinkInitCookie(const uint8_t* pDatagram, size_t nBytes);
// Writes a cookie datagram for the initiation's sender index. Returns its size or -1.
int WriteLinkCookie(uint32_t nSecureCode, const uint8_t* pInit, size_t nInitBytes,
                    const uint8_t* pCookie, uint8_t* pOut, size_t nOutSize);
// The receiver index of a response, cookie or data datagram (0 when it has none).
uint32_t LinkReceiverIndex(const uint8_t* pDatagram, size_t nBytes);

// One established session: seals and opens data datagrams with its keys, refuses repeats, and
// says when it is due for a new handshake.
class CLinkSession {
public:
    static constexpr uint32_t kRekeyAfterMs = 120000;
    static constexpr uint64_t kRekeyAfterDatagrams = uint64_t{1} << 20;
    // Past this age nothing is sealed or opened with the keys any more.
    static constexpr uint32_t kRejectAfterMs = 180000;

    CLinkSession(const SLinkKeys& keys, uint32_t nSecureCode, uint32_t nNowMs);
    ~CLinkSession();
    CLinkSession(const CLinkSession&) = delete;
    CLinkSession& operator=(const CLinkSession&) = delete;

    // Seals a packet into a data datagram. Returns its size or SEAL_ERR_ARGS (also when the
    // session is too old to use).
    int Seal(int nType, const void* pPayload, int nLength, uint8_t* pOut, size_t nOutSize,
             uint32_t nNowMs);
    // Opens a data datagram in place. Returns SEAL_OK with out pointing into pDatagram, or a
    // SEAL_ERR_ value; a repeat is SEAL_ERR_REPLAY.
    int Open(uint8_t* pDatagram, size_t nBytes, SUnsealed& out, uint32_t nNowMs);
    // A new handshake is due: the keys are two minutes old or have sealed 2^20 datagrams.
    bool NeedsRekey(uint32_t nNowMs) const;
    // Too old to seal or open anything.
    bool Expired(uint32_t nNowMs) const { return nNowMs - m_nCreatedMs >= kRejectAfterMs; }
    uint32_t CreatedMs() const { return m_nCreatedMs; }
    uint32_t LocalIndex() const { return m_keys.nLocalIndex; }

private:
    SLinkKeys m_keys;
    uint32_t m_nSecureCode = 0;
    uint32_t m_nCreatedMs = 0;
    uint64_t m_nNextCounter = 1;
    CReplayWindow m_window;
};
