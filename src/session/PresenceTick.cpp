#include "PresenceTick.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "CTrackInfo.h"
#include "Cp932.h"
#include "ISessionSender.h"
#include "MainWindowLink.h"
#include "OpusCapability.h"
#include "SessionState.h"
#include "TextBuffer.h"

namespace {

constexpr size_t STATUS_TEXT_SIZE = 1024;
constexpr int SERVER_TEXT_PAYLOAD = 512;
constexpr int TRACK_TEXT_PAYLOAD = 512;
constexpr int TRACK_DEFAULT_PAYLOAD = 64;

const std::array<char, TRACK_DEFAULT_PAYLOAD>& TrackDefault() {
    static const std::array<char, TRACK_DEFAULT_PAYLOAD> s_szDefault = [] {
        std::array<char, TRACK_DEFAULT_PAYLOAD> a{};
        std::memcpy(a.data(), "Track Information: (no data)", 28);
        return a;
    }();
    return s_szDefault;
}

const std::string& ListenPrefix(bool bListen) {
    static const std::string s_szListening = Utf8ToCp932(" ♪ ");
    static const std::string s_szNotListening = Utf8ToCp932(" ～ ");
    return bListen ? s_szListening : s_szNotListening;
}

// Lowers a counter by one while it is above 0, without losing a concurrent reset to a higher
// value. Returns the value it had.
int DecrementIfPositive(std::atomic<int>& nCounter) {
    int n = nCounter.load();
    while (n > 0 && !nCounter.compare_exchange_weak(n, n - 1)) {
    }
    return n;
}

void AdvanceHolderMark(SPresenceTickState& tick) {
    ++tick.nTickCount;
    const int c = tick.nTickCount;
    tick.szHolderMark[1 + c % 4] = ((c / 4) % 2 == 1) ? ')' : ' ';
}

void SendToRemote(ISessionSender* pSender, int nType, const void* pPayload, int nLength) {
    if (pSender != nullptr) {
        pSender->SendPacket(nType, pPayload, nLength);
    }
}

// Server: a packet to every slot of a snapshot.
void SendToRoster(ISessionSender* pSender, const SRosterSnapshot& slots, int nType,
                  const void* pPayload, int nLength) {
    if (pSender != nullptr) {
        SendToClients(*pSender, slots, nType, pPayload, nLength);
    }
}

// The current track text and its payload length: the receiver's line while a player is
// active, the default text otherwise.
struct STrackPayload {
    char ach[TRACK_TEXT_PAYLOAD] = {};
    int nLength = TRACK_DEFAULT_PAYLOAD;
};

STrackPayload CurrentTrack(CSessionContext& ctx) {
    STrackPayload track;
    CTrackInfo* pTrackInfo = ctx.m_pTrackInfo.load();
    if (pTrackInfo != nullptr && pTrackInfo->IsActive()) {
        pTrackInfo->GetText(track.ach);
        // All 512 bytes go out: only the line itself, zeros behind it.
        const size_t nText = strnlen(track.ach, TRACK_TEXT_PAYLOAD - 1);
        std::memset(track.ach + nText, 0, TRACK_TEXT_PAYLOAD - nText);
        track.nLength = TRACK_TEXT_PAYLOAD;
    } else {
        std::memcpy(track.ach, TrackDefault().data(), TRACK_DEFAULT_PAYLOAD);
    }
    return track;
}

// With the Opus choice the own status shows whether Opus or the ADPCM fallback goes out.
void AppendCodecLine(const CSessionContext& ctx, CTextBuffer<STATUS_TEXT_SIZE>& status) {
    if (!ctx.m_bUseOpus.load()) {
        return;
    }
    status.Append(CodecInUse(ctx) == EVoiceCodec::Opus ? "Codec: Opus\n"
                                                       : "Codec: ADPCM (not all play Opus)\n");
}

void ShowTrack(const char* pszText) {
    MainWndSetText(EShownText::TrackInfo, std::string(pszText));
}

void AppendRosterLine(CTextBuffer<STATUS_TEXT_SIZE>& roster, const PresenceRecord& rec,
                      const char* pszHolderMark) {
    roster.Append(ListenPrefix(rec.bListen != 0));
    roster.Append(RecordName(rec));
    if (pszHolderMark != nullptr) {
        roster.Append(pszHolderMark);
    }
    roster.Append("\n");
}

void ServerTick(CSessionContext& ctx, ISessionSender* pSender,
                CTextBuffer<STATUS_TEXT_SIZE>& status, const PresenceRecord& myPresence) {
    AdvanceHolderMark(ctx.m_Tick);
    const char* pszMark = ctx.m_Tick.szHolderMark;
    CTextBuffer<STATUS_TEXT_SIZE> roster;
    ctx.m_ClientList.Tick();
    ctx.m_bPeersPlayOpus.store(RosterPlaysOpus(ctx.m_ClientList));
    const int nFloorTimer = TickFloorTimer(ctx);
    const int nHolder = ctx.m_Floor.Holder();
    status.Append("Mode: Server\n");

    AppendRosterLine(roster, myPresence,
                     nFloorTimer != 0 && nHolder == FLOOR_OPERATOR ? pszMark : nullptr);
    const SRosterSnapshot slots = ctx.m_ClientList.Snapshot();
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        if (slots.abInUse[i]) {
            AppendRosterLine(roster, ctx.m_ClientList.GetPresence(i),
                             nFloorTimer != 0 && nHolder == i ? pszMark : nullptr);
        }
    }
    std::array<uint8_t, SERVER_TEXT_PAYLOAD> achServerText{};
    const size_t nText = std::min<size_t>(roster.Length(), SERVER_TEXT_PAYLOAD - 1);
    std::memcpy(achServerText.data(), roster.Data(), nText);
    WriteServerCapabilities(
        achServerText.data(), SERVER_TEXT_PAYLOAD, nText,
        ctx.m_bPeersPlayOpus.load() && ctx.m_bCanPlayOpus.load() ? PRESENCE_PLAYS_OPUS : 0);
    SendToRoster(pSender, slots, PKT_SERVER_TEXT, achServerText.data(), SERVER_TEXT_PAYLOAD);

    status.Append(roster.View());
    AppendCodecLine(ctx, status);
    MainWndSetText(EShownText::Status, std::string(status.View()));

    if (ctx.m_bOnAir.load()) {
        const STrackPayload track = CurrentTrack(ctx);
        SendToRoster(pSender, slots, PKT_TRACK_RELAY, track.ach, track.nLength);
        ShowTrack(track.ach);
    }
    if (nFloorTimer == 0) {
        SendToRoster(pSender, slots, PKT_TRACK_RELAY, TrackDefault().data(), TRACK_DEFAULT_PAYLOAD);
        ShowTrack(TrackDefault().data());
    }
}

void SendHello(CSessionContext& ctx, ISessionSender* pSender) {
    const auto payload = ctx.m_Texts.HelloPayload();
    SendToRemote(pSender, PKT_HELLO, payload.data(), static_cast<int>(payload.size()));
}

void ServerLinkTick(CSessionContext& ctx, ISessionSender* pSender,
                    CTextBuffer<STATUS_TEXT_SIZE>& status) {
    status.Append("Mode: s/c client\n");
    if (DecrementIfPositive(ctx.m_nLinkTimer) > 0) {
        status.Append("LINK: OK.\n");
    } else {
        status.Append("LINK: ERROR.\n");
        ctx.m_bServerLink.store(false);
    }
    status.Append(ctx.m_Texts.GetServerText());
    AppendCodecLine(ctx, status);
    MainWndSetText(EShownText::Status, std::string(status.View()));
    SendHello(ctx, pSender);
    if (ctx.m_bOnAir.load()) {
        const STrackPayload track = CurrentTrack(ctx);
        SendToRemote(pSender, PKT_TRACK_INFO, track.ach, track.nLength);
    }
}

void PeerTick(CSessionContext& ctx, ISessionSender* pSender,
              CTextBuffer<STATUS_TEXT_SIZE>& status) {
    const PresenceRecord peer = ctx.m_Texts.GetPeerRecord();
    status.Append("Mode: p2p client\n");
    status.Append(RecordName(peer));
    status.Append("\n");
    if (DecrementIfPositive(ctx.m_nLinkTimer) > 0) {
        status.Append("LINK: OK.\n");
        status.Append(peer.bOnAir != 0 ? "  ONAIR: YES \n" : "  ONAIR: --- \n");
        status.Append(peer.bListen != 0 ? "  LISTEN: YES \n" : "  LISTEN: --- \n");
    } else {
        status.Append("LINK: ERROR.\n");
        status.Append("  ONAIR: ??? \n");
        status.Append("  LISTEN: ??? \n");
    }
    AppendCodecLine(ctx, status);
    MainWndSetText(EShownText::Status, std::string(status.View()));
    SendHello(ctx, pSender);
}

}  // namespace

void RunPresenceTick(CSessionContext& ctx, ISessionSender* pSender) {
    ctx.m_Texts.SetMyPresenceFlags(ctx.m_bListen.load(), ctx.m_bOnAir.load());
    ctx.m_Texts.SetMyCapabilities(ctx.m_bCanPlayOpus.load() ? PRESENCE_PLAYS_OPUS : 0);
    CTextBuffer<STATUS_TEXT_SIZE> status;
    if (ctx.m_bServerMode.load()) {
        ServerTick(ctx, pSender, status, ctx.m_Texts.GetMyPresence());
    } else if (ctx.m_bServerLink.load()) {
        ServerLinkTick(ctx, pSender, status);
    } else {
        PeerTick(ctx, pSender, status);
    }
}

void OnPresenceTick(CSessionContext& ctx) {
    RunPresenceTick(ctx, ctx.m_pSender.load());
}
