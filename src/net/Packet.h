#pragma once
// The wire format: an 8-byte header (secure code 32-bit little-endian, type byte, reserved zero
// byte, payload length 16-bit big-endian) followed by the payload. Pure functions over bytes.
// The packet types and what they carry belong to the session (PacketTypes.h).

#include <cstddef>
#include <cstdint>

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
