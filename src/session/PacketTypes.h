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
