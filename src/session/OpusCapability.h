#pragma once
// Who can hear Opus voice. A program that can play PKT_VOICE_OPUS says so in its presence
// record (PRESENCE_PLAYS_OPUS); a server says so for its whole roster in a trailer behind the NUL
// of its status text, where programs that read only the text never look:
//
//   text bytes, NUL, SERVER_CAPS_TAG, capability bits (PRESENCE_PLAYS_OPUS)
//
// The trailer is left out when the text fills the payload; a text without it means "none".
// A sender speaks Opus only while everyone who will play it can; otherwise it sends ADPCM.

#include <cstddef>
#include <cstdint>

#include "SessionContext.h"

constexpr uint8_t SERVER_CAPS_TAG = 0xC5;

bool RecordPlaysOpus(const PresenceRecord& rec);
// Server: every client in the roster has said it plays Opus (true for an empty roster).
bool RosterPlaysOpus(const CClientList& roster);
// Writes the trailer behind a text of nTextLength bytes in a payload of nPayloadSize bytes
// (zero-filled, the text NUL-terminated); nothing when no room is left behind the NUL.
void WriteServerCapabilities(uint8_t* pPayload, size_t nPayloadSize, size_t nTextLength,
                             uint8_t nCaps);
// A received status text's capability bits; 0 without a trailer.
uint8_t ServerTextCapabilities(const uint8_t* pPayload, int nLength);

// The codec a captured block goes out in now: Opus only while it was chosen and every listener
// plays it.
enum class EVoiceCodec { Adpcm, Mp3, Opus };
bool SendsOpusNow(const CSessionContext& ctx);
EVoiceCodec CodecInUse(const CSessionContext& ctx);
