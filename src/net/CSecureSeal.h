#pragma once
// Secure mode for datagrams: seals a packet (type and payload) into one PKT_SEALED datagram and
// opens such datagrams again, with the key derived from the passphrase (SecureKey.h).
//
// A sealed datagram is the usual 8-byte header (secure code, PKT_SEALED, 0, length) followed by
//   24-byte nonce: sender id (8, little-endian) | counter (8, little-endian) | 8 bytes fixed
//                  per sender
//   ciphertext of [real type byte, real payload] with its 16-byte tag (XChaCha20-Poly1305 IETF)
// and the 8 header bytes as associated data, so any change to any byte is detected. A program
// without secure mode drops PKT_SEALED as an unknown type.
//
// The nonce belongs to the sender, not to the receiver: a server seals a relayed block once and
// sends the same bytes to every client. Every object draws a random sender id (never 0) and
// counts its datagrams from 1, so no two datagrams under one key share a nonce. Receivers keep a
// replay window per sender id (CSenderTable) and refuse their own sender id, which only a
// datagram of ours reflected back can carry.
//
// The key is fixed for the object's life: when the passphrase or secure code change, build a new
// object and swap it in where no Seal or Unseal can be running on the old one.
//
// Thread rules: Seal from any number of threads at once (capture, socket, encoder callback,
// GUI): it only takes the next counter atomically. Unseal on the socket thread only.
// Failure counts may be read and taken from any thread; TakeFailureSummary from one thread.
// Nothing here allocates, locks or logs per datagram.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CSenderTable.h"
#include "Packet.h"
#include "RateLimit.h"
#include "SecureKey.h"

constexpr int PKT_SEALED = 0x5E;  // 94: outside every type a program without secure mode knows

constexpr size_t SEAL_NONCE_SIZE = 24;
constexpr size_t SEAL_TAG_SIZE = 16;
// Extra payload bytes per sealed datagram: nonce, the real type byte, tag.
constexpr size_t SEAL_OVERHEAD = SEAL_NONCE_SIZE + 1 + SEAL_TAG_SIZE;
// Where the real payload sits in a sealed datagram (behind header, nonce and real type byte).
constexpr size_t SEAL_PLAIN_OFFSET = PACKET_HEADER_SIZE + SEAL_NONCE_SIZE + 1;
constexpr size_t MAX_DATAGRAM_SIZE = PACKET_HEADER_SIZE + MAX_PAYLOAD_SIZE;  // 65507
constexpr size_t MAX_SEALED_PAYLOAD_SIZE = MAX_PAYLOAD_SIZE - SEAL_OVERHEAD;

// Results of Seal and Unseal; Seal returns the datagram size when it succeeds.
constexpr int SEAL_OK = 0;
constexpr int SEAL_ERR_ARGS = -1;        // Seal: bad type/length, or the buffer is too small
constexpr int SEAL_ERR_NOT_SEALED = -2;  // Unseal: a well-formed datagram of another type
constexpr int SEAL_ERR_FOREIGN = -3;     // Unseal: another secure code (the transport drops these)
constexpr int SEAL_ERR_MALFORMED = -4;   // Unseal: lengths or fields impossible for a sealed one
constexpr int SEAL_ERR_REFLECTED = -5;   // Unseal: our own datagram come back
constexpr int SEAL_ERR_REPLAY = -6;      // Unseal: counter seen before or older than the window
constexpr int SEAL_ERR_BAD_TAG = -7;     // Unseal: damaged, forged, or another passphrase

struct SUnsealed {
    int nType = 0;                      // the real packet type, 0..255 (never PKT_SEALED)
    const uint8_t* pPayload = nullptr;  // inside the caller's datagram buffer
    int nLength = 0;                    // real payload bytes
};

// Datagrams dropped by Unseal, by kind. Not-sealed and foreign datagrams are not counted.
struct SSealFailures {
    uint32_t nBadTag = 0;     // wrong passphrase, or damaged/forged on the way
    uint32_t nReplay = 0;     // repeated, or older than the replay window
    uint32_t nMalformed = 0;  // impossible lengths or fields
    uint32_t nReflected = 0;  // our own datagrams come back

    uint32_t Total() const { return nBadTag + nReplay + nMalformed + nReflected; }
};

class CSecureSeal {
public:
    static constexpr uint32_t kSummaryIntervalMs = ONCE_A_MINUTE_MS;

    explicit CSecureSeal(const SSecureKey& key);
    ~CSecureSeal();
    CSecureSeal(const CSecureSeal&) = delete;
    CSecureSeal& operator=(const CSecureSeal&) = delete;

    // Seals a packet of type nType (0..255, not PKT_SEALED) with nLength payload bytes into
    // pOut, which needs room for PACKET_HEADER_SIZE + SEAL_OVERHEAD + nLength bytes. The payload
    // may already lie at pOut + SEAL_PLAIN_OFFSET (then nothing is copied). Returns the datagram
    // size, or SEAL_ERR_ARGS. Any thread.
    int Seal(int nType, const void* pPayload, int nLength, uint8_t* pOut, size_t nOutSize);

    // Opens the nReceived bytes of a received datagram in place; on SEAL_OK, out points into
    // pDatagram. On failure the bytes behind the header may have been overwritten. Returns
    // SEAL_OK or one of the SEAL_ERR_ values. Socket thread only.
    int Unseal(uint8_t* pDatagram, size_t nReceived, SUnsealed& out);

    // The counts since the last take, reset to zero. Any thread.
    SSealFailures TakeFailures();
    // At most once per kSummaryIntervalMs (nNowMs: a millisecond tick, wrap-around allowed):
    // takes the counts and returns true when any datagram was dropped, for one log line.
    bool TakeFailureSummary(uint32_t nNowMs, SSealFailures& failures);

    uint64_t SenderId() const { return m_nSenderId; }
    uint32_t SecureCode() const { return m_key.nSecureCode; }

private:
    int Drop(int nResult);

    SSecureKey m_key;
    uint64_t m_nSenderId = 0;
    bool m_bReady = false;                    // a sender id was drawn; Seal refuses otherwise
    uint8_t m_abNonceTail[8] = {};            // random, fixed for this object
    std::atomic<uint64_t> m_nNextCounter{1};  // the counter of the next sealed datagram

    CSenderTable m_senders;  // socket thread only

    std::atomic<uint32_t> m_nBadTag{0};
    std::atomic<uint32_t> m_nReplay{0};
    std::atomic<uint32_t> m_nMalformed{0};
    std::atomic<uint32_t> m_nReflected{0};
    CRateLimit m_summaries{kSummaryIntervalMs};  // TakeFailureSummary's caller thread only
};

// One log line for a summary, e.g. "secure mode: dropped 3 datagrams since the last report (wrong
// passphrase or damaged 2, replayed 1, malformed 0, reflected 0)". Returns the text length.
int FormatSealFailures(const SSealFailures& failures, char* pszOut, size_t nSize);
