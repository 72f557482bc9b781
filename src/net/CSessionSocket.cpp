/*
 * Dispatches each received packet by type and handles it either as the server or as a client,
 * depending on g_bServerMode. As the server, a hello refreshes the sender's roster slot, track
 * info from the floor holder is relayed, and a voice block is relayed to the other clients only
 * after its sender takes the floor. As a client, a hello or server text adopts the sender as the
 * remote address and restarts the link timer. Voice that gets through is scaled, metered and
 * written to m_pPlayback when g_bListen is set; MP3 frames may also be recorded first.
 */
#include "CSessionSocket.h"

#include <cstring>
#include <string>

#include "AdpcmCodec.h"
#include "CAcmMp3Dec.h"
#include "Cp932.h"
#include "GainAndUpsample.h"
#include "MainWindowLink.h"
#include "OnAir.h"
#include "Recording.h"
#include "SessionState.h"
#include "SessionTexts.h"
#include "TickCount.h"

namespace {

constexpr int FULL_TEXT_PAYLOAD = 1024;

// A payload's text up to its first NUL, never past the payload.
std::string PayloadText(const uint8_t* pPayload, int nLength) {
    // Stops at the first NUL within nLength bytes: a 7-byte payload "abc\0xyz" gives "abc", and a
    // 4-byte "abcd" with no NUL gives all four characters.
    const char* psz = reinterpret_cast<const char*>(pPayload);
    return std::string(psz, strnlen(psz, static_cast<size_t>(nLength)));
}

void ShowStatus(const char* pszUtf8) {
    // The status texts are written in UTF-8 and converted to CP932 before they reach the window
    // control.
    MainWndSetText(IDC_STATUS, Utf8ToCp932(pszUtf8));
}

}  // namespace

CSessionSocket::~CSessionSocket() {
    // Joining the socket thread here means OnReceive cannot run while m_pPlayback, m_pDecoder and
    // the other members are being destroyed.
    Stop();
}

void CSessionSocket::OnReceive(int nType, const uint8_t* pPayload, int nLength,
                               const sockaddr_in& from) {
    switch (nType) {
        case PKT_HELLO:
            OnHello(pPayload, nLength, from);
            break;
        case PKT_SERVER_TEXT:
            OnServerText(pPayload, nLength, from);
            break;
        case PKT_FLOOR_BUSY:
            // The local broadcast is ended before the status is shown, because the floor belongs
            // to someone else.
            StopOnAir();
            ShowStatus("誰かが放送中。\nチャンネルが空くまでまってちょ。");
            break;
        case PKT_FLOOR_PREEMPT:
            StopOnAir();
            ShowStatus("管理者権限により...\nちょっと放送チャンネルあけてね。");
            break;
        case PKT_TRACK_INFO:
            OnTrackInfo(pPayload, nLength, from);
            break;
        case PKT_TRACK_RELAY:
            // Relayed track info is shown as received, without the CP932 conversion that
            // ShowStatus applies.
            MainWndSetText(IDC_TRACKINFO, PayloadText(pPayload, nLength));
            break;
        case PKT_VOICE_ADPCM:
            OnVoiceAdpcm(pPayload, nLength, from);
            break;
        case PKT_VOICE_MP3:
            OnVoiceMp3(pPayload, nLength, from);
            break;
        default:
            break;
    }
}

void CSessionSocket::OnHello(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (g_bServerMode.load()) {
        // Touch returns the sender's slot, or a negative value when the roster has no room for it.
        const int nSlot = g_ClientList.Touch(from);
        if (nSlot < 0) {
            // Full replies are rate-limited by m_fullReplies, so a client that keeps sending
            // hellos does not draw a 1024-byte reply each time.
            if (m_fullReplies.Allow(from, GetTickCount())) {
                // The array is zero-filled after the text, so the receiver's PayloadText reads
                // only the text.
                char achFull[FULL_TEXT_PAYLOAD] = "Server is FULL.";
                Send(PKT_SERVER_TEXT, achFull, FULL_TEXT_PAYLOAD, &from);
            }
            return;
        }
        g_ClientList.SetPresence(nSlot, RecordFromPayload(pPayload, nLength));
        return;
    }
    // In client mode a hello marks the link as one to a peer, not to a server; OnServerText sets
    // it the other way.
    g_bServerLink.store(false);
    g_nLinkTimer.store(LINK_TTL);
    SetRemoteAddress(from);
    StorePeerRecord(pPayload, nLength);
}

void CSessionSocket::OnServerText(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    // Any server text, including the server-full reply, marks the link as a server link and makes
    // its sender the remote address.
    g_bServerLink.store(true);
    g_nLinkTimer.store(LINK_TTL);
    SetRemoteAddress(from);
    StoreServerText(pPayload, nLength);
}

void CSessionSocket::OnTrackInfo(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    // Only the client that holds the floor may publish track info, and only to a server.
    if (!g_bServerMode.load() || g_ClientList.Find(from) != g_nFloorHolder.load()) {
        return;
    }
    // The text is relayed only while the floor timer runs, but it is always shown locally.
    if (g_nFloorTimer.load() != 0) {
        SendToClients(PKT_TRACK_RELAY, pPayload, nLength);  // the holder's own slot too
    }
    MainWndSetText(IDC_TRACKINFO, PayloadText(pPayload, nLength));
}

bool CSessionSocket::AcceptAndRelay(int nType, const uint8_t* pPayload, int nLength,
                                    const sockaddr_in& from) {
    // The sender's slot decides who may take the floor; a refused sender gets FLOOR_BUSY and its
    // block is neither relayed nor played.
    const int nSlot = g_ClientList.Find(from);
    if (!TryTakeFloorForSender(nSlot)) {
        Send(PKT_FLOOR_BUSY, nullptr, 0, &from);
        return false;
    }
    SendToClients(nType, pPayload, nLength, nSlot);  // relayed to the others, not back
    return true;
}

void CSessionSocket::OnVoiceAdpcm(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (nLength < ADPCM_BLOCK_SIZE) {
        return;  // a short block carries no whole voice block
    }
    if (g_bServerMode.load() && !AcceptAndRelay(PKT_VOICE_ADPCM, pPayload, nLength, from)) {
        return;
    }
    // As the server a block is relayed even when listening is off; g_bListen gates only local
    // playback.
    if (!g_bListen.load()) {
        return;
    }
    // 256 mono samples grow in place to 512 stereo frames: 2048 bytes.
    int16_t anSamples[4 * ADPCM_BLOCK_SAMPLES];
    AdpcmDecodePayload(anSamples, pPayload, nLength);
    // Gain and peak are applied to the 256 mono samples before upsampling. The third argument is
    // 24 minus the speaker volume, so volume 24 passes 0 and volume 0 passes 24.
    const int nPeak = ApplyGainAndPeak(anSamples, ADPCM_BLOCK_SAMPLES, 24 - g_nSpkVolume.load());
    Upsample2xStereo(anSamples, ADPCM_BLOCK_SAMPLES);
    MainWndPostMeter(IDC_SPK_METER, nPeak);
    // A block is shed only when it and the one before it are both silent and the playback queue
    // holds more than LATENCY_QUEUE_BLOCKS. This trims latency during pauses without cutting
    // speech.
    const bool bSilent = nPeak < SILENCE_PEAK;
    const bool bShed = bSilent && m_bLastBlockSilent && m_pPlayback != nullptr &&
                       m_pPlayback->QueuedBlocks() > LATENCY_QUEUE_BLOCKS;
    // The silence history is kept even when there is no playback, so the next block's decision
    // uses the true previous block.
    m_bLastBlockSilent = bSilent;
    if (m_pPlayback != nullptr && !bShed) {
        m_pPlayback->Write(anSamples, static_cast<int>(sizeof anSamples));
    }
}

void CSessionSocket::OnVoiceMp3(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (g_bServerMode.load() && !AcceptAndRelay(PKT_VOICE_MP3, pPayload, nLength, from)) {
        return;
    }
    // The raw MP3 frame is recorded before the listen check, so recording goes on with listening
    // off.
    if (g_bRecording.load()) {
        WriteRecording(pPayload, nLength);
    }
    if (!g_bListen.load() || m_pDecoder == nullptr) {
        return;
    }
    const int nBytes = m_pDecoder->DecodeFrame(pPayload, nLength);
    Play(reinterpret_cast<int16_t*>(m_pDecoder->GetBuffer()), nBytes);
}

void CSessionSocket::Play(int16_t* pSamples, int nBytes) {
    // nBytes counts bytes of 16-bit samples: 4608 bytes are 2304 samples. The meter is posted even
    // when there is no playback to write to.
    const int nPeak = ApplyGainAndPeak(pSamples, nBytes / 2, 24 - g_nSpkVolume.load());
    MainWndPostMeter(IDC_SPK_METER, nPeak);
    if (m_pPlayback != nullptr) {
        m_pPlayback->Write(pSamples, nBytes);
    }
}
