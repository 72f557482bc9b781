/*
 * Packs and unpacks the voice payload header by hand, byte by byte in big-endian order, so the
 * layout does not depend on the host's byte order. Each function checks lengths before touching a
 * span.
 */
#include "OpusPayload.h"

#include <cstring>

bool WriteOpusPayloadHeader(std::span<uint8_t> out, uint16_t nSequence, uint32_t nTimestamp) {
    if (out.size() < static_cast<size_t>(OPUS_PAYLOAD_HEADER_SIZE)) {
        return false;
    }
    // Example: sequence 0x1234 gives bytes 0x12, 0x34; each uint8_t cast keeps only the low byte
    // of its shift.
    out[0] = static_cast<uint8_t>(nSequence >> 8);
    out[1] = static_cast<uint8_t>(nSequence);
    out[2] = static_cast<uint8_t>(nTimestamp >> 24);
    out[3] = static_cast<uint8_t>(nTimestamp >> 16);
    out[4] = static_cast<uint8_t>(nTimestamp >> 8);
    out[5] = static_cast<uint8_t>(nTimestamp);
    return true;
}

int WriteOpusPayload(std::span<uint8_t> out, uint16_t nSequence, uint32_t nTimestamp,
                     std::span<const uint8_t> frame) {
    if (frame.empty() || frame.size() > static_cast<size_t>(OPUS_MAX_FRAME_BYTES) ||
        out.size() < OPUS_PAYLOAD_HEADER_SIZE + frame.size()) {
        return -1;
    }
    // Cannot fail here, since the size check above already ensured the header fits.
    WriteOpusPayloadHeader(out, nSequence, nTimestamp);
    std::memcpy(out.data() + OPUS_PAYLOAD_HEADER_SIZE, frame.data(), frame.size());
    return OPUS_PAYLOAD_HEADER_SIZE + static_cast<int>(frame.size());
}

bool ParseOpusPayload(std::span<const uint8_t> payload, SOpusPayload& result) {
    // Requiring more than the header rejects an empty frame; the upper bound is the header plus
    // the longest frame.
    if (payload.size() <= static_cast<size_t>(OPUS_PAYLOAD_HEADER_SIZE) ||
        payload.size() > static_cast<size_t>(OPUS_MAX_PAYLOAD_SIZE)) {
        return false;
    }
    result.nSequence = static_cast<uint16_t>((payload[0] << 8) | payload[1]);
    result.nTimestamp = (static_cast<uint32_t>(payload[2]) << 24) |
                        (static_cast<uint32_t>(payload[3]) << 16) |
                        (static_cast<uint32_t>(payload[4]) << 8) | payload[5];
    // A view into the caller's buffer, valid only while that buffer lives.
    result.frame = payload.subspan(OPUS_PAYLOAD_HEADER_SIZE);
    return true;
}
