#include "CSessionSocket.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "AdpcmCodec.h"
#include "CAcmMp3Dec.h"
#include "CVoicePlayout.h"
#include "Cp932.h"
#include "MainWindowLink.h"
#include "OnAir.h"
#include "OpusCapability.h"
#include "OpusPayload.h"
#include "Recording.h"
#include "SessionState.h"
#include "TickCount.h"

namespace {

constexpr int FULL_TEXT_PAYLOAD = 1024;

// A payload's text up to its first NUL, never past the payload.
std::string PayloadText(const uint8_t* pPayload, int nLength) {
    const char* psz = reinterpret_cast<const char*>(pPayload);
    return std::string(psz, strnlen(psz, static_cast<size_t>(nLength)));
}

void ShowStatus(const char* pszUtf8) {
    MainWndSetText(IDC_STATUS, Utf8ToCp932(pszUtf8));
}

}  // namespace

CSessionSocket::CSessionSocket(CSessionContext& ctx) : m_ctx(ctx) {
    m_opusDecoder.Open();  // allocates once; a failure leaves Opus voice undecoded
}

CSessionSocket::~CSessionSocket() {
    Stop();
}

void CSessionSocket::OnBindFailed(int nError) {
    char szReason[128];
    const char* pszReason = strerror_r(nError, szReason, sizeof szReason);
    char szText[256];
    std::snprintf(szText, sizeof szText, "非同期ソケットエラー:%d (UDP port %d: %s)", nError,
                  BindPort(), pszReason);
    MainWndShowMessage(Utf8ToCp932(szText), EMessageIcon::Error);
}

bool CSessionSocket::FromConfiguredHost(const sockaddr_in& from) const {
    // Only a client has a server; the port may differ from the configured one behind NAT.
    const uint32_t nHost = GetConfiguredRemote().sin_addr.s_addr;
    return !m_ctx.m_bServerMode.load() && nHost != 0 && from.sin_addr.s_addr == nHost;
}

void CSessionSocket::OnReceive(int nType, const uint8_t* pPayload, int nLength,
                               const sockaddr_in& from) {
    // What only a server sends is taken from the configured host alone, never by a server.
    const bool bServerOnly = nType == PKT_SERVER_TEXT || nType == PKT_FLOOR_BUSY ||
                             nType == PKT_FLOOR_PREEMPT || nType == PKT_TRACK_RELAY;
    if (bServerOnly && !FromConfiguredHost(from)) {
        return;
    }
    switch (nType) {
        case PKT_HELLO:
            OnHello(pPayload, nLength, from);
            break;
        case PKT_SERVER_TEXT:
            OnServerText(pPayload, nLength, from);
            break;
        case PKT_FLOOR_BUSY:
            StopOnAir(m_ctx);
            ShowStatus("誰かが放送中。\nチャンネルが空くまでまってちょ。");
            break;
        case PKT_FLOOR_PREEMPT:
            StopOnAir(m_ctx);
            ShowStatus("管理者権限により...\nちょっと放送チャンネルあけてね。");
            break;
        case PKT_TRACK_INFO:
            OnTrackInfo(pPayload, nLength, from);
            break;
        case PKT_TRACK_RELAY:
            MainWndSetText(IDC_TRACKINFO, PayloadText(pPayload, nLength));
            break;
        case PKT_VOICE_ADPCM:
            OnVoiceAdpcm(pPayload, nLength, from);
            break;
        case PKT_VOICE_MP3:
            OnVoiceMp3(pPayload, nLength, from);
            break;
        case PKT_VOICE_OPUS:
            OnVoiceOpus(pPayload, nLength, from);
            break;
        default:
            break;
    }
}

void CSessionSocket::OnHello(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (m_ctx.m_bServerMode.load()) {
        if (nLength < static_cast<int>(sizeof(PresenceRecord))) {
            return;  // no presence record: no slot and no answer
        }
        const int nSlot = m_ctx.m_ClientList.Touch(from);
        if (nSlot == NO_SLOT) {
            if (m_fullReplies.Allow(from, GetTickCount())) {
                char achFull[FULL_TEXT_PAYLOAD] = "Server is FULL.";
                Send(PKT_SERVER_TEXT, achFull, FULL_TEXT_PAYLOAD, &from);
            }
            return;
        }
        m_ctx.m_ClientList.SetPresence(nSlot, RecordFromPayload(pPayload, nLength));
        m_ctx.m_bPeersPlayOpus.store(RosterPlaysOpus(m_ctx.m_ClientList));
        return;
    }
    m_ctx.m_bServerLink.store(false);
    m_ctx.m_nLinkTimer.store(LINK_TTL);
    SetRemoteAddress(from);
    m_ctx.m_Texts.StorePeerRecord(pPayload, nLength);
    m_ctx.m_bPeersPlayOpus.store(RecordPlaysOpus(RecordFromPayload(pPayload, nLength)));
}

void CSessionSocket::OnServerText(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    m_ctx.m_bServerLink.store(true);
    m_ctx.m_nLinkTimer.store(LINK_TTL);
    SetRemoteAddress(from);
    m_ctx.m_Texts.StoreServerText(pPayload, nLength);
    m_ctx.m_bPeersPlayOpus.store(
        (ServerTextCapabilities(pPayload, nLength) & PRESENCE_PLAYS_OPUS) != 0);
}

void CSessionSocket::OnTrackInfo(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (!m_ctx.m_bServerMode.load()) {
        return;
    }
    const int nSlot = m_ctx.m_ClientList.Find(from);
    if (nSlot == NO_SLOT || nSlot != m_ctx.m_nFloorHolder.load()) {
        return;
    }
    if (m_ctx.m_nFloorTimer.load() != 0) {
        SendToClients(m_ctx, PKT_TRACK_RELAY, pPayload, nLength);  // the holder's own slot too
    }
    MainWndSetText(IDC_TRACKINFO, PayloadText(pPayload, nLength));
}

bool CSessionSocket::AcceptAndRelay(int nType, const uint8_t* pPayload, int nLength,
                                    const sockaddr_in& from) {
    const int nSlot = m_ctx.m_ClientList.Find(from);
    if (nSlot == NO_SLOT) {
        return false;  // outside the roster: not relayed, not played, not answered
    }
    if (!TryTakeFloorForSender(m_ctx, nSlot)) {
        Send(PKT_FLOOR_BUSY, nullptr, 0, &from);
        return false;
    }
    SendToClients(m_ctx, nType, pPayload, nLength, nSlot);  // relayed to the others, not back
    return true;
}

void CSessionSocket::OnVoiceAdpcm(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (nLength < ADPCM_BLOCK_SIZE) {
        return;  // a short block carries no whole voice block
    }
    if (m_ctx.m_bServerMode.load() && !AcceptAndRelay(PKT_VOICE_ADPCM, pPayload, nLength, from)) {
        return;
    }
    CVoicePlayout* pPlayout = m_ctx.m_pPlayout.load();
    if (!m_ctx.m_bListen.load() || pPlayout == nullptr) {
        return;
    }
    pPlayout->PushAdpcm(pPayload, nLength);
    pPlayout->NoteVoice(GetTickCount());
}

void CSessionSocket::OnVoiceMp3(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (m_ctx.m_bServerMode.load() && !AcceptAndRelay(PKT_VOICE_MP3, pPayload, nLength, from)) {
        return;
    }
    if (m_ctx.m_bRecording.load()) {
        WriteRecording(m_ctx, pPayload, nLength);
    }
    CAcmMp3Dec* pDecoder = m_ctx.m_pDecoder.load();
    CVoicePlayout* pPlayout = m_ctx.m_pPlayout.load();
    if (!m_ctx.m_bListen.load() || pDecoder == nullptr || pPlayout == nullptr) {
        return;
    }
    const int nBytes = pDecoder->DecodeFrame(pPayload, nLength);
    pPlayout->PushPcm(reinterpret_cast<const int16_t*>(pDecoder->GetBuffer()), nBytes / 4);
    pPlayout->NoteVoice(GetTickCount());
}

void CSessionSocket::OnVoiceOpus(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (nLength <= OPUS_PAYLOAD_HEADER_SIZE || nLength > OPUS_MAX_PAYLOAD_SIZE) {
        return;  // no frame, or more than one frame can be
    }
    const bool bServer = m_ctx.m_bServerMode.load();
    if (bServer && !AcceptAndRelay(PKT_VOICE_OPUS, pPayload, nLength, from)) {
        return;
    }
    const bool bListen = m_ctx.m_bListen.load();
    const bool bRecording = m_ctx.m_bRecording.load();
    if (!bListen && !bRecording) {
        return;
    }
    // Each speaker's stream has its own sequence and encoder history.
    const int nSpeaker = bServer ? m_ctx.m_nFloorHolder.load() : 0;
    if (nSpeaker != m_nOpusSpeaker) {
        m_opusDecoder.Reset();
        m_nOpusSpeaker = nSpeaker;
    }
    if (bRecording) {
        const int nSamples = m_opusDecoder.Decode({pPayload, static_cast<size_t>(nLength)});
        if (nSamples > 0) {
            WriteOpusRecording(m_ctx, m_opusDecoder.Pcm(), nSamples);
        }
    }
    CVoicePlayout* pPlayout = m_ctx.m_pPlayout.load();
    if (bListen && pPlayout != nullptr) {
        // Ordered, decoded and concealed where it is played, not here.
        pPlayout->PushOpus(pPayload, nLength, static_cast<uint8_t>(nSpeaker + 2));
        pPlayout->NoteVoice(GetTickCount());
    }
}
