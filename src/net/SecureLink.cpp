/*
 * Builds secure links between two peers from a shared passphrase key: a Noise NNpsk0 handshake
 * over X25519, XChaCha20-Poly1305 and BLAKE2b, followed by sealed data datagrams. The initiator's
 * Initiate writes a PKT_LINK_INIT and keeps the chaining key, hash and ephemeral secret.
 * RespondToLink answers it with a PKT_LINK_RESPONSE and gives the responder its keys at once, and
 * Complete checks that response and gives the initiator its keys. WriteLinkCookie answers an
 * initiation with a cookie that Initiate can append to a later one and LinkInitCookie reads back.
 * CLinkSession then seals and opens PKT_LINK_DATA, using a per-datagram counter as nonce and a
 * replay window, with session indexes routing datagrams to it.
 */
#include "SecureLink.h"

#include <sodium.h>

#include <cstring>

#include "LittleEndian.h"
#include "Packet.h"

namespace {

constexpr size_t HASH = 64;  // BLAKE2b-512, the hash of the handshake
// BLAKE2b's block size, which is also the HMAC pad length.
constexpr size_t BLOCK = 128;
constexpr char PROTOCOL_NAME[] = "Noise_NNpsk0_25519_XChaChaPoly_BLAKE2b";
constexpr char PROLOGUE[] = "talvane secure link 1";
static_assert(sizeof PROTOCOL_NAME - 1 <= HASH);
static_assert(LINK_KEY_SIZE == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(crypto_scalarmult_BYTES == 32 && crypto_scalarmult_SCALARBYTES == 32);

// HMAC-BLAKE2b over the concatenation of two inputs (either may be empty).
void Hmac(const uint8_t* pKey, size_t nKey, const uint8_t* pA, size_t nA, const uint8_t* pB,
          size_t nB, uint8_t (&abOut)[HASH]) {
    // The key is zero-padded to the 128-byte block, and XOR with 0x36 makes the inner pad.
    uint8_t abPad[BLOCK] = {};
    std::memcpy(abPad, pKey, nKey);  // keys here are never longer than a hash
    uint8_t abInner[HASH];
    crypto_generichash_state st;
    for (uint8_t& b : abPad) {
        b ^= 0x36;
    }
    crypto_generichash_init(&st, nullptr, 0, HASH);
    crypto_generichash_update(&st, abPad, BLOCK);
    // A and B are hashed back to back, giving HMAC(key, A || B) without a joined buffer; an empty
    // input adds nothing.
    crypto_generichash_update(&st, pA, nA);
    crypto_generichash_update(&st, pB, nB);
    crypto_generichash_final(&st, abInner, HASH);
    for (uint8_t& b : abPad) {
        // XOR with 0x36 ^ 0x5c turns the inner pad into the outer pad in place, since x ^ 0x36 ^
        // 0x36 ^ 0x5c = x ^ 0x5c.
        b ^= 0x36 ^ 0x5c;
    }
    crypto_generichash_init(&st, nullptr, 0, HASH);
    crypto_generichash_update(&st, abPad, BLOCK);
    crypto_generichash_update(&st, abInner, HASH);
    crypto_generichash_final(&st, abOut, HASH);
    sodium_memzero(abPad, sizeof abPad);
    sodium_memzero(abInner, sizeof abInner);
}

// The handshake's symmetric state, as the Noise framework keeps it.
struct SSymmetric {
    // The chaining key, from which every later key is derived.
    uint8_t abCk[HASH] = {};
    // The handshake hash, a running transcript used as associated data for every sealed handshake
    // field.
    uint8_t abH[HASH] = {};
    // The current handshake cipher key, replaced by each MixKey and MixKeyAndHash.
    uint8_t abK[LINK_KEY_SIZE] = {};
    // The handshake cipher's counter, reset to 0 with every new key.
    uint64_t nNonce = 0;

    // Wipes the keys, hash and counter when a local state goes out of scope, on every return path
    // of the handshake functions.
    ~SSymmetric() { sodium_memzero(this, sizeof *this); }

    void Initialize(uint32_t nSecureCode) {
        // The 38-byte name fits in 64 bytes, so it becomes h directly, padded by the array's zero
        // fill; ck starts equal to h.
        std::memcpy(abH, PROTOCOL_NAME, sizeof PROTOCOL_NAME - 1);
        std::memcpy(abCk, abH, HASH);
        uint8_t abPrologue[sizeof PROLOGUE + 4];
        // The prologue is the fixed text with its NUL followed by the code. Two sides with
        // different secure codes get different hashes, and their decryption fails.
        std::memcpy(abPrologue, PROLOGUE, sizeof PROLOGUE);
        StoreLe32(abPrologue + sizeof PROLOGUE, nSecureCode);  // binds the group's code
        MixHash(abPrologue, sizeof abPrologue);
    }
    void MixHash(const uint8_t* p, size_t n) {
        crypto_generichash_state st;
        crypto_generichash_init(&st, nullptr, 0, HASH);
        crypto_generichash_update(&st, abH, HASH);
        crypto_generichash_update(&st, p, n);
        crypto_generichash_final(&st, abH, HASH);
    }
    // HKDF with the chaining key: ck and up to two more outputs.
    void Hkdf(const uint8_t* pIkm, size_t nIkm, uint8_t* pOut2, uint8_t* pOut3) {
        uint8_t abTemp[HASH];
        // Noise HKDF: temp = HMAC(ck, ikm), out1 = HMAC(temp, 0x01), out2 = HMAC(temp, out1 ||
        // 0x02), out3 = HMAC(temp, out2 || 0x03). out1 then becomes the new chaining key.
        Hmac(abCk, HASH, pIkm, nIkm, nullptr, 0, abTemp);
        const uint8_t b1 = 1;
        uint8_t abOut1[HASH];
        Hmac(abTemp, HASH, &b1, 1, nullptr, 0, abOut1);
        uint8_t abOut2[HASH];
        const uint8_t b2 = 2;
        Hmac(abTemp, HASH, abOut1, HASH, &b2, 1, abOut2);
        if (pOut3 != nullptr) {
            const uint8_t b3 = 3;
            uint8_t abOut3[HASH];
            Hmac(abTemp, HASH, abOut2, HASH, &b3, 1, abOut3);
            std::memcpy(pOut3, abOut3, HASH);
            sodium_memzero(abOut3, sizeof abOut3);
        }
        std::memcpy(abCk, abOut1, HASH);
        std::memcpy(pOut2, abOut2, HASH);
        sodium_memzero(abTemp, sizeof abTemp);
        sodium_memzero(abOut1, sizeof abOut1);
        sodium_memzero(abOut2, sizeof abOut2);
    }
    void MixKey(const uint8_t* pIkm, size_t nIkm) {
        uint8_t abTempK[HASH];
        Hkdf(pIkm, nIkm, abTempK, nullptr);
        // Only the first 32 of the 64 output bytes become the cipher key.
        std::memcpy(abK, abTempK, LINK_KEY_SIZE);
        nNonce = 0;
        sodium_memzero(abTempK, sizeof abTempK);
    }
    // The psk token: out2 goes into the hash and out3 becomes the cipher key.
    void MixKeyAndHash(const uint8_t* pIkm, size_t nIkm) {
        uint8_t abTempH[HASH];
        uint8_t abTempK[HASH];
        Hkdf(pIkm, nIkm, abTempH, abTempK);
        MixHash(abTempH, HASH);
        std::memcpy(abK, abTempK, LINK_KEY_SIZE);
        nNonce = 0;
        sodium_memzero(abTempH, sizeof abTempH);
        sodium_memzero(abTempK, sizeof abTempK);
    }
    void Nonce(uint8_t (&abNonce)[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES]) const {
        std::memset(abNonce, 0, sizeof abNonce);
        // The 24-byte nonce holds the counter least significant byte first in its first 8 bytes;
        // the rest is zero.
        StoreLe64(abNonce, nNonce);
    }
    // Writes n plain bytes as n + 16 sealed bytes at pOut and mixes them into the hash.
    void EncryptAndHash(const uint8_t* pPlain, size_t n, uint8_t* pOut) {
        uint8_t abNonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
        Nonce(abNonce);
        // The handshake hash is the associated data, so any change to earlier handshake bytes
        // makes decryption fail on the other side.
        crypto_aead_xchacha20poly1305_ietf_encrypt(pOut, nullptr, pPlain, n, abH, HASH, nullptr,
                                                   abNonce, abK);
        ++nNonce;
        // The ciphertext is hashed with its tag; with n = 0 that is the 16-byte tag alone.
        MixHash(pOut, n + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    }
    bool DecryptAndHash(const uint8_t* pSealed, size_t nSealed, uint8_t* pPlain) {
        uint8_t abNonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
        Nonce(abNonce);
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(pPlain, nullptr, nullptr, pSealed, nSealed,
                                                       abH, HASH, abNonce, abK) != 0) {
            return false;
        }
        // The counter and hash advance only on success, so a failed attempt leaves the state as it
        // was.
        ++nNonce;
        MixHash(pSealed, nSealed);
        return true;
    }
    // The two transport keys: the initiator sends with the first.
    void Split(bool bInitiator, SLinkKeys& keys) {
        uint8_t abK2[HASH];
        // Split is HKDF with empty input: out1 lands in ck and out2 in abK2, and each is cut to 32
        // bytes.
        Hkdf(nullptr, 0, abK2, nullptr);
        // The initiator sends with out1 and receives with out2, and the responder the other way
        // round, so each side's send key is the other's receive key.
        std::memcpy(bInitiator ? keys.abSend : keys.abRecv, abCk, LINK_KEY_SIZE);
        std::memcpy(bInitiator ? keys.abRecv : keys.abSend, abK2, LINK_KEY_SIZE);
        sodium_memzero(abK2, sizeof abK2);
    }
    // The e token of a PSK handshake: the key goes into the hash and the chaining key.
    void MixEphemeral(const uint8_t* pPublic) {
        // In a psk handshake, Noise mixes each ephemeral key into the chaining key as well as the
        // hash.
        MixHash(pPublic, 32);
        MixKey(pPublic, 32);
    }
};

bool ReadPacket(const uint8_t* pDatagram, size_t nBytes, int nType, uint32_t nSecureCode,
                SPacketView& view) {
    // The declared length must fill the datagram exactly, with the expected type and the group's
    // code.
    return pDatagram != nullptr && ParsePacket(pDatagram, nBytes, view) && view.nType == nType &&
           view.nSecureCode == nSecureCode &&
           static_cast<size_t>(view.nLength) == nBytes - PACKET_HEADER_SIZE;
}

uint32_t RandomIndex() {
    uint32_t n = 0;
    // 0 is reserved: LinkReceiverIndex returns it for none, and callers pass it to ask for a
    // random index, so a drawn 0 is redrawn.
    while (n == 0) {
        n = randombytes_random();
    }
    return n;
}

}  // namespace

CLinkInitiator::~CLinkInitiator() {
    sodium_memzero(m_abEphemeralSecret, sizeof m_abEphemeralSecret);
    sodium_memzero(m_abCk, sizeof m_abCk);
}

int CLinkInitiator::Initiate(const SSecureKey& psk, uint32_t nLocalIndex, const uint8_t* pCookie,
                             uint8_t* pOut, size_t nOutSize, uint64_t nStamp) {
    // When a cookie is given, it is appended after the normal payload.
    const size_t nPayload = pCookie ? LINK_INIT_WITH_COOKIE_PAYLOAD : LINK_INIT_PAYLOAD;
    if (pOut == nullptr || nOutSize < PACKET_HEADER_SIZE + nPayload || sodium_init() < 0) {
        return -1;
    }
    m_nLocalIndex = nLocalIndex != 0 ? nLocalIndex : RandomIndex();
    randombytes_buf(m_abEphemeralSecret, sizeof m_abEphemeralSecret);
    crypto_scalarmult_base(m_abEphemeralPublic, m_abEphemeralSecret);
    SSymmetric sym;
    sym.Initialize(psk.nSecureCode);
    // Follows the token order of NNpsk0's first message: psk, then e, then the sealed payload.
    sym.MixKeyAndHash(psk.abKey, sizeof psk.abKey);
    sym.MixEphemeral(m_abEphemeralPublic);
    WritePacketHeader(pOut, psk.nSecureCode, PKT_LINK_INIT, nPayload);
    uint8_t* p = pOut + PACKET_HEADER_SIZE;
    // Our index fills bytes 0 to 3 and the ephemeral public key bytes 4 to 35; the sealed 8-byte
    // stamp and its 16-byte tag start at byte 36.
    StoreLe32(p, m_nLocalIndex);
    std::memcpy(p + 4, m_abEphemeralPublic, 32);
    uint8_t abStamp[8];
    StoreLe64(abStamp, nStamp);
    // The stamp is sealed under a key that depends on the passphrase key and this ephemeral, so
    // only a holder of the key can read or make one. RespondToLink hands it back through pStamp.
    sym.EncryptAndHash(abStamp, sizeof abStamp, p + 36);
    if (pCookie != nullptr) {
        // The cookie sits outside the sealed part and is not hashed, so adding it leaves the
        // handshake unchanged.
        std::memcpy(p + LINK_INIT_PAYLOAD, pCookie, LINK_COOKIE_SIZE);
    }
    // The chaining key and hash are kept for Complete, which continues from this point. A new
    // Initiate replaces them and the ephemeral.
    std::memcpy(m_abCk, sym.abCk, HASH);
    std::memcpy(m_abH, sym.abH, HASH);
    m_bPending = true;
    return static_cast<int>(PACKET_HEADER_SIZE + nPayload);
}

bool CLinkInitiator::Complete(const SSecureKey& psk, const uint8_t* pDatagram, size_t nBytes,
                              SLinkKeys& keys) {
    SPacketView view;
    // The response must echo our index in bytes 4 to 7, so a response carrying any other index is
    // rejected.
    if (!m_bPending || !ReadPacket(pDatagram, nBytes, PKT_LINK_RESPONSE, psk.nSecureCode, view) ||
        static_cast<size_t>(view.nLength) != LINK_RESPONSE_PAYLOAD ||
        LoadLe32(view.pPayload + 4) != m_nLocalIndex) {
        return false;
    }
    const uint8_t* pRemoteEphemeral = view.pPayload + 8;
    SSymmetric sym;
    std::memcpy(sym.abCk, m_abCk, HASH);
    std::memcpy(sym.abH, m_abH, HASH);
    // Mirrors the responder: first its e token, then the shared secret of the two ephemerals.
    sym.MixEphemeral(pRemoteEphemeral);
    uint8_t abShared[32];
    if (crypto_scalarmult(abShared, m_abEphemeralSecret, pRemoteEphemeral) != 0) {
        return false;  // a low-order point: no shared secret
    }
    sym.MixKey(abShared, sizeof abShared);
    sodium_memzero(abShared, sizeof abShared);
    uint8_t abNothing[1];
    // The response carries only the 16-byte tag of an empty payload. It verifies only if the
    // responder used the same passphrase key and shared secret.
    if (!sym.DecryptAndHash(view.pPayload + 40, 16, abNothing)) {
        return false;
    }
    sym.Split(true, keys);
    keys.nLocalIndex = m_nLocalIndex;
    keys.nRemoteIndex = LoadLe32(view.pPayload);
    // The pending flag and the secret are cleared only on success. A bad response leaves the
    // initiation open for a genuine one, while any response after success is refused.
    sodium_memzero(m_abEphemeralSecret, sizeof m_abEphemeralSecret);
    m_bPending = false;
    return true;
}

int RespondToLink(const SSecureKey& psk, const uint8_t* pDatagram, size_t nBytes,
                  uint32_t nLocalIndex, uint8_t* pOut, size_t nOutSize, SLinkKeys& keys,
                  uint64_t* pStamp) {
    SPacketView view;
    // Either init length is accepted; the cookie plays no part here.
    if (!ReadPacket(pDatagram, nBytes, PKT_LINK_INIT, psk.nSecureCode, view) ||
        (static_cast<size_t>(view.nLength) != LINK_INIT_PAYLOAD &&
         static_cast<size_t>(view.nLength) != LINK_INIT_WITH_COOKIE_PAYLOAD) ||
        pOut == nullptr || nOutSize < PACKET_HEADER_SIZE + LINK_RESPONSE_PAYLOAD ||
        sodium_init() < 0) {
        return -1;
    }
    const uint8_t* pRemoteEphemeral = view.pPayload + 4;
    SSymmetric sym;
    sym.Initialize(psk.nSecureCode);
    sym.MixKeyAndHash(psk.abKey, sizeof psk.abKey);
    sym.MixEphemeral(pRemoteEphemeral);
    uint8_t abStamp[8];
    // The stamp's 8 bytes and its 16-byte tag start at byte 36.
    if (!sym.DecryptAndHash(view.pPayload + 36, 8 + 16, abStamp)) {
        return -1;  // not sealed with our passphrase
    }
    // The stamp is returned as sent; this function does not compare it with earlier ones.
    if (pStamp != nullptr) {
        *pStamp = LoadLe64(abStamp);
    }
    uint8_t abSecret[32];
    uint8_t abPublic[32];
    randombytes_buf(abSecret, sizeof abSecret);
    crypto_scalarmult_base(abPublic, abSecret);
    sym.MixEphemeral(abPublic);
    uint8_t abShared[32];
    const bool bShared = crypto_scalarmult(abShared, abSecret, pRemoteEphemeral) == 0;
    // The secret is wiped before the result is checked, so no return path leaves it behind.
    sodium_memzero(abSecret, sizeof abSecret);
    if (!bShared) {
        return -1;
    }
    sym.MixKey(abShared, sizeof abShared);
    sodium_memzero(abShared, sizeof abShared);
    keys.nLocalIndex = nLocalIndex != 0 ? nLocalIndex : RandomIndex();
    keys.nRemoteIndex = LoadLe32(view.pPayload);
    WritePacketHeader(pOut, psk.nSecureCode, PKT_LINK_RESPONSE, LINK_RESPONSE_PAYLOAD);
    uint8_t* p = pOut + PACKET_HEADER_SIZE;
    // Our index comes first, then the initiator's index, then our ephemeral public key, with the
    // 16-byte tag at byte 40.
    StoreLe32(p, keys.nLocalIndex);
    StoreLe32(p + 4, keys.nRemoteIndex);
    std::memcpy(p + 8, abPublic, 32);
    const uint8_t abNothing[1] = {};
    sym.EncryptAndHash(abNothing, 0, p + 40);
    // The responder's keys are final once the response is written; no handshake state is kept.
    sym.Split(false, keys);
    return static_cast<int>(PACKET_HEADER_SIZE + LINK_RESPONSE_PAYLOAD);
}

const uint8_t* LinkInitCookie(const uint8_t* pDatagram, size_t nBytes) {
    SPacketView view;
    // Only an init that carries a cookie yields a pointer, into the caller's datagram at its last
    // LINK_COOKIE_SIZE bytes; the secure code is not checked.
    if (pDatagram == nullptr || !ParsePacket(pDatagram, nBytes, view) ||
        view.nType != PKT_LINK_INIT ||
        static_cast<size_t>(view.nLength) != LINK_INIT_WITH_COOKIE_PAYLOAD) {
        return nullptr;
    }
    return view.pPayload + LINK_INIT_PAYLOAD;
}

int WriteLinkCookie(uint32_t nSecureCode, const uint8_t* pInit, size_t nInitBytes,
                    const uint8_t* pCookie, uint8_t* pOut, size_t nOutSize) {
    SPacketView view;
    // The init is checked only for framing and a length of at least LINK_INIT_PAYLOAD; its sealed
    // stamp is not opened.
    if (!ReadPacket(pInit, nInitBytes, PKT_LINK_INIT, nSecureCode, view) ||
        static_cast<size_t>(view.nLength) < LINK_INIT_PAYLOAD || pCookie == nullptr ||
        pOut == nullptr || nOutSize < PACKET_HEADER_SIZE + LINK_COOKIE_PAYLOAD) {
        return -1;
    }
    WritePacketHeader(pOut, nSecureCode, PKT_LINK_COOKIE, LINK_COOKIE_PAYLOAD);
    std::memcpy(pOut + PACKET_HEADER_SIZE, view.pPayload, 4);  // the initiator's index
    std::memcpy(pOut + PACKET_HEADER_SIZE + 4, pCookie, LINK_COOKIE_SIZE);
    return static_cast<int>(PACKET_HEADER_SIZE + LINK_COOKIE_PAYLOAD);
}

uint32_t LinkReceiverIndex(const uint8_t* pDatagram, size_t nBytes) {
    SPacketView view;
    if (pDatagram == nullptr || !ParsePacket(pDatagram, nBytes, view)) {
        return 0;
    }
    // A response is addressed to the initiator's index in bytes 4 to 7, while cookies and data
    // carry the receiver's index first. 0 means the type carries no index or the payload is too
    // short.
    switch (view.nType) {
        case PKT_LINK_RESPONSE:
            return view.nLength >= 8 ? LoadLe32(view.pPayload + 4) : 0;
        case PKT_LINK_COOKIE:
        case PKT_LINK_DATA:
            return view.nLength >= 4 ? LoadLe32(view.pPayload) : 0;
        default:
            return 0;
    }
}

CLinkSession::CLinkSession(const SLinkKeys& keys, uint32_t nSecureCode, uint32_t nNowMs)
    : m_keys(keys), m_nSecureCode(nSecureCode), m_nCreatedMs(nNowMs) {}

CLinkSession::~CLinkSession() {
    // Erases both transport keys and the indexes.
    sodium_memzero(&m_keys, sizeof m_keys);
}

bool CLinkSession::NeedsRekey(uint32_t nNowMs) const {
    // Unsigned subtraction keeps the age right across the millisecond clock's wrap: created at
    // 4294967000 and now 200 gives 496.
    return nNowMs - m_nCreatedMs >= kRekeyAfterMs || m_nNextCounter > kRekeyAfterDatagrams;
}

int CLinkSession::Seal(int nType, const void* pPayload, int nLength, uint8_t* pOut, size_t nOutSize,
                       uint32_t nNowMs) {
    // Sealing is refused once the session is kRejectAfterMs old, as well as for a bad type, length
    // or buffer.
    if (nType < 0 || nType > 255 || nLength < 0 ||
        static_cast<size_t>(nLength) > MAX_PAYLOAD_SIZE - LINK_DATA_OVERHEAD ||
        (pPayload == nullptr && nLength != 0) || pOut == nullptr ||
        nOutSize < PACKET_HEADER_SIZE + LINK_DATA_OVERHEAD + static_cast<size_t>(nLength) ||
        nNowMs - m_nCreatedMs >= kRejectAfterMs) {
        return SEAL_ERR_ARGS;
    }
    // Each counter value is used once, as the nonce, and it rises even if the caller discards the
    // datagram.
    const uint64_t nCounter = m_nNextCounter++;
    const size_t nPayload = LINK_DATA_OVERHEAD + static_cast<size_t>(nLength);
    WritePacketHeader(pOut, m_nSecureCode, PKT_LINK_DATA, nPayload);
    uint8_t* p = pOut + PACKET_HEADER_SIZE;
    // The peer's index goes first so that the peer's LinkReceiverIndex finds the session.
    StoreLe32(p, m_keys.nRemoteIndex);
    StoreLe64(p + 4, nCounter);
    uint8_t* pPlain = p + 12;
    if (nLength > 0) {
        // memmove lets pPayload lie inside pOut already. The type byte is written after the move,
        // so it cannot overwrite payload bytes still to be moved.
        std::memmove(pPlain + 1, pPayload, static_cast<size_t>(nLength));
    }
    pPlain[0] = static_cast<uint8_t>(nType);
    uint8_t abNonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {};
    StoreLe64(abNonce, nCounter);
    // Encrypts the type byte and payload in place and appends the tag. The header, index and
    // counter (20 bytes) are associated data, so they travel in clear but cannot be altered.
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        pPlain, nullptr, pPlain, 1 + static_cast<size_t>(nLength), pOut, PACKET_HEADER_SIZE + 12,
        nullptr, abNonce, m_keys.abSend);
    return static_cast<int>(PACKET_HEADER_SIZE + nPayload);
}

int CLinkSession::Open(uint8_t* pDatagram, size_t nBytes, SUnsealed& out, uint32_t nNowMs) {
    SPacketView view;
    if (pDatagram == nullptr || !ParsePacket(pDatagram, nBytes, view)) {
        return SEAL_ERR_MALFORMED;
    }
    if (view.nType != PKT_LINK_DATA) {
        return SEAL_ERR_NOT_SEALED;
    }
    if (view.nSecureCode != m_nSecureCode) {
        return SEAL_ERR_FOREIGN;
    }
    const size_t nPayload = static_cast<size_t>(view.nLength);
    // The declared length must fill the datagram exactly and hold at least the fixed index,
    // counter, type and tag overhead.
    if (nPayload != nBytes - PACKET_HEADER_SIZE || nPayload < LINK_DATA_OVERHEAD) {
        return SEAL_ERR_MALFORMED;
    }
    uint8_t* p = pDatagram + PACKET_HEADER_SIZE;
    if (LoadLe32(p) != m_keys.nLocalIndex) {
        return SEAL_ERR_BAD_TAG;  // meant for another session
    }
    const uint64_t nCounter = LoadLe64(p + 4);
    // Freshness is only checked here. The window records the counter after the tag verifies, so
    // forged datagrams cannot move it.
    if (nNowMs - m_nCreatedMs >= kRejectAfterMs || !m_window.IsFresh(nCounter)) {
        return SEAL_ERR_REPLAY;
    }
    uint8_t abNonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES] = {};
    StoreLe64(abNonce, nCounter);
    uint8_t* pCipher = p + 12;
    unsigned long long nPlain = 0;
    // Decrypts in place from byte 12 of the payload, and the plaintext must hold at least the type
    // byte.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            pCipher, &nPlain, nullptr, pCipher, nPayload - 12, pDatagram, PACKET_HEADER_SIZE + 12,
            abNonce, m_keys.abRecv) != 0 ||
        nPlain < 1) {
        return SEAL_ERR_BAD_TAG;
    }
    m_window.Accept(nCounter);
    // The result points into the caller's buffer and is valid only while that buffer is.
    out.nType = pCipher[0];
    out.pPayload = pCipher + 1;
    out.nLength = static_cast<int>(nPlain - 1);
    return SEAL_OK;
}
