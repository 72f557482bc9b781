/*
 * Seal writes header and nonce, moves the payload behind a type byte, and encrypts type and
 * payload in place with the header as associated data. Unseal checks shape and ids, refuses known
 * replays from the sender table, decrypts in place and only then records the counter. Unseal's
 * drops are counted per kind in atomics that TakeFailures empties and TakeFailureSummary reports
 * at a limited rate.
 */
#include "CSecureSeal.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>

#include "LittleEndian.h"

namespace {

static_assert(SEAL_NONCE_SIZE == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(SEAL_TAG_SIZE == crypto_aead_xchacha20poly1305_ietf_ABYTES);

}  // namespace

CSecureSeal::CSecureSeal(const SSecureKey& key) : m_key(key) {
    if (sodium_init() < 0) {
        return;  // without a random source no sender id: a fixed one could reuse nonces
    }
    // Zero marks a free sender table entry and is refused by Unseal, so draws repeat until
    // nonzero.
    while (m_nSenderId == 0) {
        randombytes_buf(&m_nSenderId, sizeof m_nSenderId);
    }
    randombytes_buf(m_abNonceTail, sizeof m_abNonceTail);
    m_bReady = true;
}

CSecureSeal::~CSecureSeal() {
    WipeSecureKey(m_key);
}

int CSecureSeal::Seal(int nType, const void* pPayload, int nLength, uint8_t* pOut,
                      size_t nOutSize) {
    if (nType < 0 || nType > 255 || nType == PKT_SEALED || nLength < 0 ||
        static_cast<size_t>(nLength) > MAX_SEALED_PAYLOAD_SIZE ||
        (pPayload == nullptr && nLength != 0) || pOut == nullptr || !m_bReady) {
        return SEAL_ERR_ARGS;
    }
    const size_t nSealedLength = SEAL_OVERHEAD + static_cast<size_t>(nLength);
    if (nOutSize < PACKET_HEADER_SIZE + nSealedLength) {
        return SEAL_ERR_ARGS;
    }
    // fetch_add gives each concurrent caller its own counter; relaxed order suffices because only
    // distinct values are needed.
    const uint64_t nCounter = m_nNextCounter.fetch_add(1, std::memory_order_relaxed);
    if (nCounter == 0) {
        return SEAL_ERR_ARGS;  // the counter wrapped after 2^64 datagrams
    }
    WritePacketHeader(pOut, m_key.nSecureCode, PKT_SEALED, nSealedLength);
    uint8_t* pNonce = pOut + PACKET_HEADER_SIZE;
    StoreLe64(pNonce, m_nSenderId);
    StoreLe64(pNonce + 8, nCounter);
    std::memcpy(pNonce + 16, m_abNonceTail, sizeof m_abNonceTail);
    uint8_t* pPlain = pNonce + SEAL_NONCE_SIZE;
    if (nLength > 0) {
        // memmove allows the source to overlap the destination, including a payload already at
        // SEAL_PLAIN_OFFSET. The type byte is written afterwards, so a payload overlapping
        // pPlain[0] is read before that byte is overwritten.
        std::memmove(pPlain + 1, pPayload, static_cast<size_t>(nLength));
    }
    pPlain[0] = static_cast<uint8_t>(nType);
    // The ciphertext replaces the plaintext and the 16-byte tag follows it; for nLength 100 the
    // datagram is 8 + 24 + 1 + 100 + 16 = 149 bytes.
    crypto_aead_xchacha20poly1305_ietf_encrypt(pPlain, nullptr, pPlain,
                                               1 + static_cast<size_t>(nLength), pOut,
                                               PACKET_HEADER_SIZE, nullptr, pNonce, m_key.abKey);
    return static_cast<int>(PACKET_HEADER_SIZE + nSealedLength);
}

int CSecureSeal::Unseal(uint8_t* pDatagram, size_t nReceived, SUnsealed& out) {
    SPacketView packet;
    if (!ParsePacket(pDatagram, nReceived, packet)) {
        return Drop(SEAL_ERR_MALFORMED);
    }
    if (packet.nType != PKT_SEALED) {
        // Other types and other secure codes return without being counted, since they are not
        // failed sealed datagrams.
        return SEAL_ERR_NOT_SEALED;
    }
    if (packet.nSecureCode != m_key.nSecureCode) {
        return SEAL_ERR_FOREIGN;
    }
    const size_t nSealedLength = static_cast<size_t>(packet.nLength);
    // A sealed datagram is exactly header + declared length: trailing bytes would be unsigned.
    if (nReceived > MAX_DATAGRAM_SIZE || nSealedLength != nReceived - PACKET_HEADER_SIZE ||
        nSealedLength < SEAL_OVERHEAD) {
        return Drop(SEAL_ERR_MALFORMED);
    }
    uint8_t* pNonce = pDatagram + PACKET_HEADER_SIZE;
    const uint64_t nSenderId = LoadLe64(pNonce);
    const uint64_t nCounter = LoadLe64(pNonce + 8);
    // Seal never emits sender id or counter 0, so these are refused before any decryption.
    if (nSenderId == 0 || nCounter == 0) {
        return Drop(SEAL_ERR_MALFORMED);
    }
    if (nSenderId == m_nSenderId) {
        return Drop(SEAL_ERR_REFLECTED);
    }
    // Refusing a known repeat before the tag check saves the work; the window itself changes
    // only once the datagram proved authentic.
    const CReplayWindow* pKnown = m_senders.Find(nSenderId);
    if (pKnown != nullptr && !pKnown->IsFresh(nCounter)) {
        return Drop(SEAL_ERR_REPLAY);
    }
    uint8_t* pCipher = pNonce + SEAL_NONCE_SIZE;
    unsigned long long nPlain = 0;
    // The ciphertext length covers type byte, payload and tag. On success nPlain is that length
    // minus 16, and the plaintext overwrites the ciphertext in place.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(pCipher, &nPlain, nullptr, pCipher,
                                                   nSealedLength - SEAL_NONCE_SIZE, pDatagram,
                                                   PACKET_HEADER_SIZE, pNonce, m_key.abKey) != 0) {
        return Drop(SEAL_ERR_BAD_TAG);
    }
    // The tag proves a holder of the key sealed this, but Seal never nests PKT_SEALED.
    if (nPlain < 1 || pCipher[0] == PKT_SEALED) {
        return Drop(SEAL_ERR_MALFORMED);
    }
    // Only here does a new sender enter the table, possibly evicting the one heard from least
    // recently.
    m_senders.Admit(nSenderId).Accept(nCounter);
    out.nType = pCipher[0];
    out.pPayload = pCipher + 1;
    out.nLength = static_cast<int>(nPlain - 1);
    return SEAL_OK;
}

// Counts a drop by kind and passes the code through; codes without their own counter count as
// malformed.
int CSecureSeal::Drop(int nResult) {
    switch (nResult) {
        case SEAL_ERR_BAD_TAG:
            m_nBadTag.fetch_add(1, std::memory_order_relaxed);
            break;
        case SEAL_ERR_REPLAY:
            m_nReplay.fetch_add(1, std::memory_order_relaxed);
            break;
        case SEAL_ERR_REFLECTED:
            m_nReflected.fetch_add(1, std::memory_order_relaxed);
            break;
        default:
            m_nMalformed.fetch_add(1, std::memory_order_relaxed);
            break;
    }
    return nResult;
}

SSealFailures CSecureSeal::TakeFailures() {
    SSealFailures failures;
    // Each exchange reads and zeroes one count atomically, so every drop is reported in exactly
    // one take. The four counts are not taken as one snapshot.
    failures.nBadTag = m_nBadTag.exchange(0, std::memory_order_relaxed);
    failures.nReplay = m_nReplay.exchange(0, std::memory_order_relaxed);
    failures.nMalformed = m_nMalformed.exchange(0, std::memory_order_relaxed);
    failures.nReflected = m_nReflected.exchange(0, std::memory_order_relaxed);
    return failures;
}

bool CSecureSeal::TakeFailureSummary(uint32_t nNowMs, SSealFailures& failures) {
    if (!m_summaries.Due(nNowMs)) {
        return false;
    }
    failures = TakeFailures();
    if (failures.Total() == 0) {
        return false;  // nothing to report: the next drop may be reported at once
    }
    m_summaries.Take(nNowMs);
    return true;
}

int FormatSealFailures(const SSealFailures& failures, char* pszOut, size_t nSize) {
    if (pszOut == nullptr || nSize == 0) {
        return 0;
    }
    const int n =
        std::snprintf(pszOut, nSize,
                      "secure mode: dropped %u datagrams since the last report (wrong "
                      "passphrase or damaged %u, replayed %u, malformed %u, reflected %u)",
                      failures.Total(), failures.nBadTag, failures.nReplay, failures.nMalformed,
                      failures.nReflected);
    // Returns the characters written, or nSize - 1 when the text was cut short: with nSize 20 it
    // is 19.
    return n < 0 ? 0 : (static_cast<size_t>(n) < nSize ? n : static_cast<int>(nSize) - 1);
}
