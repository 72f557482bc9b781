#pragma once
// The session's packet types and the presence record a hello carries. The 8-byte header around
// them is the transport's (Packet.h).

#include <cstdint>

#include "Packet.h"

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
static_assert(PKT_VOICE_OPUS != PKT_VOICE_ADPCM && PKT_VOICE_OPUS != PKT_VOICE_MP3 &&
              PKT_VOICE_OPUS < 256);

// The longest payloads a sender of this protocol produces: a track line, and MP3 voice (at
// 112 kbit/s and 44100 Hz a frame is 365 or 366 bytes, and one encoder call hands over a few at
// most). Longer ones are dropped on arrival, never played nor relayed to the roster. ADPCM blocks
// are ADPCM_BLOCK_SIZE exactly, Opus payloads at most OPUS_MAX_PAYLOAD_SIZE.
constexpr int TRACK_TEXT_MAX_PAYLOAD = 512;
constexpr int MP3_MAX_PAYLOAD = 4 * 366;

// A presence record as carried by PKT_HELLO (20 bytes).
struct PresenceRecord {
    char
        szName[17];  // NUL-terminated, at most 16 bytes of text (not always terminated on the wire)
    uint8_t bListen;
    uint8_t bOnAir;
    uint8_t bReserved;  // capability bits below; 0 from programs that have none
};
static_assert(sizeof(PresenceRecord) == 20);

// PresenceRecord::bReserved: the sender can play PKT_VOICE_OPUS.
constexpr uint8_t PRESENCE_PLAYS_OPUS = 0x01;
// PresenceRecord::bReserved: the record is an address check (AddressCheck.h), nobody's presence.
constexpr uint8_t PRESENCE_ADDRESS_CHECK = 0x80;
