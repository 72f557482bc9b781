#include "CSessionEngine.h"

#include <cstring>
#include <string>

#include "AddressCheck.h"
#include "AdpcmCodec.h"
#include "CVoicePlayout.h"
#include "MainWindowLink.h"
#include "OnAir.h"
#include "OpusCapability.h"
#include "OpusPayload.h"
#include "PresenceTick.h"
#include "Recording.h"
#include "SessionContext.h"
#include "SessionState.h"

namespace {

// As large as a status text: a member that is refused gets no more than a member that is let in.
constexpr int FULL_TEXT_PAYLOAD = 512;
// Address checks in all per second: each is no larger than the hello it answers, this only keeps
// a flood from turning the server into a reflector at full rate.
constexpr int ADDRESS_CHECKS_PER_SECOND = 256;

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A payload's text up to its first NUL, never past the payload.
std::string PayloadText(const uint8_t* pPayload, int nLength) {
    const char* psz = reinterpret_cast<const char*>(pPayload);
    return std::string(psz, strnlen(psz, static_cast<size_t>(nLength)));
}

}  // namespace

CSessionEngine::CSessionEngine(CSessionContext& ctx, ISessionSender& sender)
    : m_ctx(ctx), m_sender(sender) {}

void CSessionEngine::OnTick() {
    RunPresenceTick(m_ctx, &m_sender);
}

bool CSessionEngine::FromConfiguredHost(const sockaddr_in& from) const {
    // Only a client has a server; the port may differ from the configured one behind NAT.
    const uint32_t nHost = m_sender.ConfiguredRemote().sin_addr.s_addr;
    return !m_ctx.m_bServerMode.load() && nHost != 0 && from.sin_addr.s_addr == nHost;
}

void CSessionEngine::OnDatagram(int nType, const uint8_t* pPayload, int nLength,
                                const sockaddr_in& from, uint32_t nNowMs) {
    m_nNowMs = nNowMs;
    // What only a server sends is taken from the configured host alone, never by a server.
    const bool bServerOnly = nType == PKT_SERVER_TEXT || nType == PKT_FLOOR_BUSY ||
                             nType == PKT_FLOOR_PREEMPT || nType == PKT_TRACK_RELAY;
    if (bServerOnly && !FromConfiguredHost(from)) {
        return;
    }
    // A client plays voice only from the party it is linked to (its server, or its peer).
    const bool bVoice =
        nType == PKT_VOICE_ADPCM || nType == PKT_VOICE_MP3 || nType == PKT_VOICE_OPUS;
    if (bVoice && !m_ctx.m_bServerMode.load() && !FromLinkedParty(from)) {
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
            MainWndShowEvent({ESessionEvent::ChannelBusy});
            break;
        case PKT_FLOOR_PREEMPT:
            StopOnAir(m_ctx);
            MainWndShowEvent({ESessionEvent::ChannelPreempted});
            break;
        case PKT_TRACK_INFO:
            OnTrackInfo(pPayload, nLength, from);
            break;
        case PKT_TRACK_RELAY:
            MainWndSetText(EShownText::TrackInfo, PayloadText(pPayload, nLength));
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

void CSessionEngine::OnHello(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (m_ctx.m_bServerMode.load()) {
        OnServerHello(pPayload, nLength, from);
    } else {
        OnClientHello(pPayload, nLength, from);
    }
}

void CSessionEngine::AskForAddressCheck(int nLength, const sockaddr_in& to) {
    if (nLength < ADDRESS_CHECK_PAYLOAD) {
        return;  // the answer would be larger than the question
    }
    const uint32_t nNow = m_nNowMs;
    if (nNow - m_nChecksWindowMs >= 1000) {
        m_nChecksWindowMs = nNow;
        m_nChecksInWindow = 0;
    }
    if (m_nChecksInWindow >= ADDRESS_CHECKS_PER_SECOND) {
        return;
    }
    ++m_nChecksInWindow;
    const PresenceRecord check = AddressCheckRecord(m_cookie, to, nNow);
    m_sender.SendPacket(PKT_HELLO, &check, ADDRESS_CHECK_PAYLOAD, &to);
}

void CSessionEngine::OnServerHello(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (nLength < static_cast<int>(sizeof(PresenceRecord)) || IsAddressCheck(pPayload, nLength)) {
        return;  // no presence record: no slot and no answer; a check is never answered
    }
    // A member has shown its address already; anyone else first brings back a check.
    if (m_ctx.m_ClientList.Find(from) == NO_SLOT &&
        !EchoesAddressCheck(m_cookie, from, m_nNowMs, pPayload, nLength)) {
        AskForAddressCheck(nLength, from);
        return;
    }
    const int nSlot = m_ctx.m_ClientList.Touch(from);
    if (nSlot == NO_SLOT) {
        if (m_fullReplies.Allow(from, m_nNowMs)) {
            char achFull[FULL_TEXT_PAYLOAD] = "Server is FULL.";
            m_sender.SendPacket(PKT_SERVER_TEXT, achFull, FULL_TEXT_PAYLOAD, &from);
        }
        return;
    }
    m_ctx.m_ClientList.SetPresence(nSlot, RecordFromPayload(pPayload, nLength));
    m_ctx.m_bPeersPlayOpus.store(RosterPlaysOpus(m_ctx.m_ClientList));
}

bool CSessionEngine::FromLinkedParty(const sockaddr_in& from) const {
    return m_ctx.m_nLinkTimer.load() != 0 && SameEndpoint(from, m_sender.RemoteAddress());
}

bool CSessionEngine::IsProven(const sockaddr_in& from) const {
    return SameEndpoint(from, m_sender.ConfiguredRemote()) || SameEndpoint(from, m_addrProven);
}

void CSessionEngine::OnClientHello(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (IsAddressCheck(pPayload, nLength)) {
        // The party our hellos go to asks us to show our address: the next hellos carry the
        // check back. Anyone else's check is none of ours and is not answered.
        if (SameEndpoint(from, m_sender.RemoteAddress()) || FromConfiguredHost(from)) {
            m_ctx.m_Texts.StorePeerRecord(pPayload, nLength);
        }
        return;
    }
    if (!IsProven(from)) {
        if (!EchoesAddressCheck(m_cookie, from, m_nNowMs, pPayload, nLength)) {
            AskForAddressCheck(nLength, from);
            return;  // no link, no remote address, no voice to an address that proved nothing
        }
        m_addrProven = from;
    }
    m_ctx.m_bServerLink.store(false);
    m_ctx.m_nLinkTimer.store(LINK_TTL);
    m_sender.LearnRemoteAddress(from);
    m_ctx.m_Texts.StorePeerRecord(pPayload, nLength);
    m_ctx.m_bPeersPlayOpus.store(RecordPlaysOpus(RecordFromPayload(pPayload, nLength)));
}

void CSessionEngine::OnServerText(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    m_ctx.m_bServerLink.store(true);
    m_ctx.m_nLinkTimer.store(LINK_TTL);
    m_sender.LearnRemoteAddress(from);
    m_ctx.m_Texts.StoreServerText(pPayload, nLength);
    m_ctx.m_bPeersPlayOpus.store(
        (ServerTextCapabilities(pPayload, nLength) & PRESENCE_PLAYS_OPUS) != 0);
}

void CSessionEngine::OnTrackInfo(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (!m_ctx.m_bServerMode.load()) {
        return;
    }
    if (nLength > TRACK_TEXT_MAX_PAYLOAD) {
        return;  // longer than any track line a sender writes
    }
    const int nSlot = m_ctx.m_ClientList.Find(from);
    if (nSlot == NO_SLOT || nSlot != m_ctx.m_Floor.Holder()) {
        return;
    }
    if (m_ctx.m_Floor.Timer() != 0) {
        SendToClients(m_sender, m_ctx.m_ClientList.Snapshot(), PKT_TRACK_RELAY, pPayload,
                      nLength);  // the holder's own slot too
    }
    MainWndSetText(EShownText::TrackInfo, PayloadText(pPayload, nLength));
}

bool CSessionEngine::AcceptAndRelay(int nType, const uint8_t* pPayload, int nLength,
                                    const sockaddr_in& from) {
    const int nSlot = m_ctx.m_ClientList.Find(from);
    if (nSlot == NO_SLOT) {
        return false;  // outside the roster: not relayed, not played, not answered
    }
    if (!TryTakeFloorForSender(m_ctx, nSlot)) {
        m_sender.SendPacket(PKT_FLOOR_BUSY, nullptr, 0, &from);
        return false;
    }
    SendToClients(m_sender, m_ctx.m_ClientList.Snapshot(), nType, pPayload, nLength,
                  nSlot);  // relayed to the others, not back
    return true;
}

void CSessionEngine::OnVoiceAdpcm(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (nLength != ADPCM_BLOCK_SIZE) {
        return;  // a sender writes whole blocks, one per datagram
    }
    if (m_ctx.m_bServerMode.load() && !AcceptAndRelay(PKT_VOICE_ADPCM, pPayload, nLength, from)) {
        return;
    }
    RecordReceivedVoice(m_ctx, PKT_VOICE_ADPCM, pPayload, nLength);
    CVoicePlayout* pPlayout = m_ctx.m_pPlayout.load();
    if (!m_ctx.m_bListen.load() || pPlayout == nullptr) {
        return;
    }
    pPlayout->PushAdpcm(pPayload, nLength);
    pPlayout->NoteVoice(m_nNowMs);
}

void CSessionEngine::OnVoiceMp3(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (nLength > MP3_MAX_PAYLOAD) {
        return;  // more than the encoder hands over at once
    }
    if (m_ctx.m_bServerMode.load() && !AcceptAndRelay(PKT_VOICE_MP3, pPayload, nLength, from)) {
        return;
    }
    RecordReceivedVoice(m_ctx, PKT_VOICE_MP3, pPayload, nLength);
    CVoicePlayout* pPlayout = m_ctx.m_pPlayout.load();
    if (!m_ctx.m_bListen.load() || pPlayout == nullptr) {
        return;
    }
    pPlayout->PushMp3(pPayload, nLength);  // decoded where it is played
    pPlayout->NoteVoice(m_nNowMs);
}

void CSessionEngine::OnVoiceOpus(const uint8_t* pPayload, int nLength, const sockaddr_in& from) {
    if (nLength <= OPUS_PAYLOAD_HEADER_SIZE || nLength > OPUS_MAX_PAYLOAD_SIZE) {
        return;  // no frame, or more than one frame can be
    }
    const bool bServer = m_ctx.m_bServerMode.load();
    if (bServer && !AcceptAndRelay(PKT_VOICE_OPUS, pPayload, nLength, from)) {
        return;
    }
    RecordReceivedVoice(m_ctx, PKT_VOICE_OPUS, pPayload, nLength);
    CVoicePlayout* pPlayout = m_ctx.m_pPlayout.load();
    if (!m_ctx.m_bListen.load() || pPlayout == nullptr) {
        return;
    }
    // Each speaker's stream has its own sequence and encoder history; it is ordered, decoded
    // and concealed where it is played, not here.
    const int nSpeaker = bServer ? m_ctx.m_Floor.Holder() : 0;
    pPlayout->PushOpus(pPayload, nLength, static_cast<uint8_t>(nSpeaker + 2));
    pPlayout->NoteVoice(m_nNowMs);
}
