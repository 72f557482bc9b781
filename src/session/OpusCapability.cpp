/*
 * Answers who can hear Opus: one presence record's capability bit, the whole roster's, and the
 * server's status-text trailer, which is written behind the text's NUL and read back by finding
 * that NUL. The codec choice combines the user's Opus or MP3 choice with the shared flag that
 * every listener plays Opus.
 */
#include "OpusCapability.h"

#include <cstring>

bool RecordPlaysOpus(const PresenceRecord& rec) {
    return (rec.bReserved & PRESENCE_PLAYS_OPUS) != 0;
}

bool RosterPlaysOpus(const CClientList& roster) {
    const SRosterSnapshot slots = roster.Snapshot();
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        if (slots.abInUse[i] && !RecordPlaysOpus(roster.GetPresence(i))) {
            return false;
        }
    }
    return true;
}

void WriteServerCapabilities(uint8_t* pPayload, size_t nPayloadSize, size_t nTextLength,
                             uint8_t nCaps) {
    // The text occupies 0 to nTextLength-1, its NUL nTextLength, the tag +1 and the bits +2; a
    // 509-byte text in 512 bytes just fits, 510 does not.
    if (pPayload == nullptr || nTextLength + 3 > nPayloadSize) {
        return;  // the text, its NUL and two trailer bytes must fit
    }
    pPayload[nTextLength + 1] = SERVER_CAPS_TAG;
    pPayload[nTextLength + 2] = nCaps;
}

uint8_t ServerTextCapabilities(const uint8_t* pPayload, int nLength) {
    if (pPayload == nullptr || nLength <= 0) {
        return 0;
    }
    const size_t n = static_cast<size_t>(nLength);
    const size_t nText = strnlen(reinterpret_cast<const char*>(pPayload), n);
    // strnlen stops at n, so a payload without any NUL gives nText == n and fails here.
    if (nText + 3 > n || pPayload[nText + 1] != SERVER_CAPS_TAG) {
        return 0;
    }
    return pPayload[nText + 2];
}

bool SendsOpusNow(const CSessionContext& ctx) {
    return ctx.m_bUseOpus.load() && ctx.m_bPeersPlayOpus.load();
}

EVoiceCodec CodecInUse(const CSessionContext& ctx) {
    if (ctx.m_bUseOpus.load()) {
        return ctx.m_bPeersPlayOpus.load() ? EVoiceCodec::Opus : EVoiceCodec::Adpcm;
    }
    return ctx.m_bUseGogo.load() ? EVoiceCodec::Mp3 : EVoiceCodec::Adpcm;
}
