#pragma once
// The payload of a PKT_VOICE_OPUS datagram: one 20 ms Opus frame behind a 6-byte header.
//
//   bytes 0..1  sequence number, 16-bit big-endian; +1 for every frame the sender encodes, so a
//               receiver sees which frames went missing (and wraps from 65535 to 0)
//   bytes 2..5  timestamp of the frame's first sample, 32-bit big-endian, in 48 kHz samples;
//               +960 per frame, wrapping
//   bytes 6..   the Opus packet (TOC byte and one frame), 1..OPUS_MAX_FRAME_BYTES bytes
//
// Pure functions over byte spans; they never read or write outside the span they are given.

#include <cstdint>
#include <span>

constexpr int OPUS_PAYLOAD_HEADER_SIZE = 6;
// One Opus frame at the highest rate the codec allows for a single frame (1275 bytes) plus its
// TOC byte. Anything longer is not one of our frames.
constexpr int OPUS_MAX_FRAME_BYTES = 1276;
constexpr int OPUS_MAX_PAYLOAD_SIZE = OPUS_PAYLOAD_HEADER_SIZE + OPUS_MAX_FRAME_BYTES;

struct SOpusPayload {
    uint16_t nSequence = 0;
    uint32_t nTimestamp = 0;         // in 48 kHz samples
    std::span<const uint8_t> frame;  // the Opus packet, inside the parsed payload
};

// Writes the 6 header bytes; false (nothing written) when the span is shorter than that.
bool WriteOpusPayloadHeader(std::span<uint8_t> out, uint16_t nSequence, uint32_t nTimestamp);

// Writes header and frame; returns the payload length, or -1 (nothing written) when the frame is
// empty, longer than OPUS_MAX_FRAME_BYTES, or does not fit in the span.
int WriteOpusPayload(std::span<uint8_t> out, uint16_t nSequence, uint32_t nTimestamp,
                     std::span<const uint8_t> frame);

// Reads a received payload. False when it is shorter than the header plus one byte of frame, or
// its frame is longer than OPUS_MAX_FRAME_BYTES; the result then is left unchanged.
bool ParseOpusPayload(std::span<const uint8_t> payload, SOpusPayload& result);
