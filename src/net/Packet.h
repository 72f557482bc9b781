#pragma once
// The wire format: an 8-byte header (secure code 32-bit little-endian, type byte, reserved zero
// byte, payload length 16-bit big-endian) followed by the payload. Pure functions over bytes.

#include <cstddef>
#include <cstdint>

constexpr int PKT_HELLO = 16;
constexpr int PKT_SERVER_TEXT = 32;
constexpr int PKT_FLOOR_BUSY = 48;
constexpr int PKT_FLOOR_PREEMPT = 49;
constexpr int PKT_TRACK_INFO = 64;
constexpr int PKT_TRACK_RELAY = 65;
constexpr int PKT_VOICE_ADPCM = 240;
constexpr int PKT_VOICE_MP3 = 241;
// Optional Opus voice: a 6-byte header (sequence, timestamp) and one 20 ms Opus frame
// (OpusPayload.h). Peers without it ignore the type, as they do every unknown one.
constexpr int PKT_VOICE_OPUS = 242;

constexpr size_t PACKET_HEADER_SIZE = 8;
constexpr size_t RECV_BUFFER_SIZE = 65536;
// The largest payload one UDP/IPv4 datagram can carry behind our header.
constexpr size_t MAX_PAYLOAD_SIZE = 65507 - PACKET_HEADER_SIZE;

// Writes the 8 header bytes for a payload of nLength bytes (only its low 16 bits are sent).
void WritePacketHeader(uint8_t* pHeader, uint32_t nSecureCode, int nType, size_t nLength);

struct SPacketView {
    uint32_t nSecureCode = 0;
    int nType = 0;
    const uint8_t* pPayload = nullptr;
    int nLength = 0;  // the declared payload length, never more than the bytes received
};

// Reads a received datagram of nReceived bytes. False when it is shorter than a header or
// shorter than its declared payload (a truncated datagram is dropped, never read past its end).
bool ParsePacket(const uint8_t* pData, size_t nReceived, SPacketView& view);

// A presence record as carried by PKT_HELLO (20 bytes).
struct PresenceRecord {
    char
        szName[17];  // NUL-terminated, at most 16 bytes of text (not always terminated on the wire)
    uint8_t bListen;
    uint8_t bOnAir;
    uint8_t bReserved;
};
static_assert(sizeof(PresenceRecord) == 20);
