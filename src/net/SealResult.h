#pragma once
// What opening a datagram in secure mode can come to, and the drop counts the log summarises.
// Shared by the link sessions (SecureLink.h), the link table and the socket.

#include <cstddef>
#include <cstdint>

#include "Packet.h"
#include "RateLimit.h"

constexpr size_t MAX_DATAGRAM_SIZE = PACKET_HEADER_SIZE + MAX_PAYLOAD_SIZE;  // 65507

// Results of sealing and opening; sealing returns the datagram size when it succeeds.
constexpr int SEAL_OK = 0;
constexpr int SEAL_ERR_ARGS = -1;        // sealing: bad type/length, or the buffer is too small
constexpr int SEAL_ERR_NOT_SEALED = -2;  // opening: a well-formed datagram of another type
constexpr int SEAL_ERR_FOREIGN = -3;     // opening: another secure code (the transport drops these)
constexpr int SEAL_ERR_MALFORMED = -4;   // opening: lengths or fields impossible for the type
constexpr int SEAL_ERR_REPLAY = -6;      // opening: seen before, too old, or from an older run
constexpr int SEAL_ERR_BAD_TAG = -7;     // opening: damaged, forged, or no keys for it

// The minimum time between two summaries in the log.
constexpr uint32_t SEAL_SUMMARY_INTERVAL_MS = ONCE_A_MINUTE_MS;

struct SUnsealed {
    int nType = 0;                      // the real packet type, 0..255
    const uint8_t* pPayload = nullptr;  // inside the caller's datagram buffer
    int nLength = 0;                    // real payload bytes
};

// Datagrams dropped, by kind. Not-sealed and foreign datagrams are not counted.
struct SSealFailures {
    uint32_t nBadTag = 0;     // wrong passphrase, damaged/forged on the way, or no keys for it
    uint32_t nReplay = 0;     // repeated, too old, or an initiation older than the last
    uint32_t nMalformed = 0;  // impossible lengths or fields

    uint32_t Total() const { return nBadTag + nReplay + nMalformed; }
};

// One log line for a summary, e.g. "secure mode: dropped 3 datagrams since the last report (wrong
// passphrase or damaged 2, replayed 1, malformed 0)". Returns the text length.
int FormatSealFailures(const SSealFailures& failures, char* pszOut, size_t nSize);
