#include "CSessionSocket.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "AdpcmCodec.h"
#include "CAcmMp3Dec.h"
#include "Cp932.h"
#include "GainAndUpsample.h"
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
    char szText[64];
    std::snprintf(szText, sizeof szText, "非同期ソケットエラー:%d", nError);
    MainWndShowMessage(Utf8ToCp932(szText), EMessageIcon::Error);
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
        const int nSlot = m_ctx.m_ClientList.Touch(from);
        if (nSlot < 0) {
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
    if (!m_ctx.m_bServerMode.load() ||
        m_ctx.m_ClientList.Find(from) != m_ctx.m_nFloorHolder.load()) {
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
    if (!m_ctx.m_bListen.load()) {
        return;
    }
    // 256 mono samples grow in place to 512 stereo frames: 2048 bytes.
    int16_t anSamples[4 * ADPCM_BLOCK_SAMPLES];
    AdpcmDecodePayload(anSamples, pPayload, nLength);
    const int nPeak =
        ApplyGainAndPeak(anSamples, ADPCM_BLOCK_SAMPLES, 24 - m_ctx.m_nSpkVolume.load());
    Upsample2xStereo(anSamples, ADPCM_BLOCK_SAMPLES, m_nUpsampleCarry);
    MainWndPostMeter(IDC_SPK_METER, nPeak);
    IVoicePlayback* pPlayback = m_ctx.m_pPlayback.load();
    const bool bSilent = nPeak < SILENCE_PEAK;
    const bool bShed = bSilent && m_bLastBlockSilent && pPlayback != nullptr &&
                       pPlayback->QueuedBlocks() > LATENCY_QUEUE_BLOCKS;
    m_bLastBlockSilent = bSilent;
    if (pPlayback != nullptr && !bShed) {
        pPlayback->Write(anSamples, static_cast<int>(sizeof anSamples));
    }
}

void CSessionSocket::OnVoiceMp3(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (m_ctx.m_bServerMode.load() && !AcceptAndRelay(PKT_VOICE_MP3, pPayload, nLength, from)) {
        return;
    }
    if (m_ctx.m_bRecording.load()) {
        WriteRecording(m_ctx, pPayload, nLength);
    }
    CAcmMp3Dec* pDecoder = m_ctx.m_pDecoder.load();
    if (!m_ctx.m_bListen.load() || pDecoder == nullptr) {
        return;
    }
    const int nBytes = pDecoder->DecodeFrame(pPayload, nLength);
    Play(reinterpret_cast<int16_t*>(pDecoder->GetBuffer()), nBytes);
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
    const int nSamples =
        m_opusDecoder.Decode({pPayload, static_cast<size_t>(nLength)});  // lost frames filled
    if (nSamples == 0) {
        return;
    }
    if (bRecording) {
        WriteOpusRecording(m_ctx, m_opusDecoder.Pcm(), nSamples);
    }
    if (bListen) {
        int nPeak = 0;
        const int nFrames = m_opusDecoder.ToPlayback(24 - m_ctx.m_nSpkVolume.load(), nPeak);
        PlayDecoded(m_opusDecoder.PlaybackBuffer(), nFrames * 4, nPeak);
    }
}

void CSessionSocket::PlayDecoded(const int16_t* pFrames, int nBytes, int nPeak) {
    MainWndPostMeter(IDC_SPK_METER, nPeak);
    IVoicePlayback* pPlayback = m_ctx.m_pPlayback.load();
    // The same backlog shedding as for ADPCM, in 20 ms frames: a near-silent frame after another
    // is dropped while more than one frame waits at the device.
    const bool bSilent = nPeak < SILENCE_PEAK;
    const bool bShed = bSilent && m_bLastFrameSilent && pPlayback != nullptr &&
                       pPlayback->QueuedBlocks() > DECODED_QUEUE_BLOCKS;
    m_bLastFrameSilent = bSilent;
    if (pPlayback != nullptr && nBytes > 0 && !bShed) {
        pPlayback->Write(pFrames, nBytes);
    }
}

void CSessionSocket::Play(int16_t* pSamples, int nBytes) {
    const int nPeak = ApplyGainAndPeak(pSamples, nBytes / 2, 24 - m_ctx.m_nSpkVolume.load());
    MainWndPostMeter(IDC_SPK_METER, nPeak);
    if (IVoicePlayback* pPlayback = m_ctx.m_pPlayback.load()) {
        pPlayback->Write(pSamples, nBytes);
    }
}
