/*
 * Runs one presence tick in one of three roles chosen by the context's flags: server, client of a
 * server, or peer client. Each role fills a status snapshot for the window. The server ages its
 * roster and channel, recomputes whether all clients play Opus, and sends the roster text with its
 * capability trailer and track relays to every client. Clients count down the link timer, send
 * their hello and, while on air, their track line.
 */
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

constexpr int SERVER_TEXT_PAYLOAD = 512;
constexpr int TRACK_TEXT_PAYLOAD = 512;
constexpr int TRACK_DEFAULT_PAYLOAD = 64;

// Built once into a zero-filled 64-byte array, so the default payload is always 64 bytes with
// zeros behind the 28 text bytes.
const std::array<char, TRACK_DEFAULT_PAYLOAD>& TrackDefault() {
    static const std::array<char, TRACK_DEFAULT_PAYLOAD> s_szDefault = [] {
        std::array<char, TRACK_DEFAULT_PAYLOAD> a{};
        std::memcpy(a.data(), "Track Information: (no data)", 28);
        return a;
    }();
    return s_szDefault;
}

// Converted once, on first use, so that they match the CP932 names they precede in roster lines.
const std::string& ListenPrefix(bool bListen) {
    static const std::string s_szListening = Utf8ToCp932(" ♪ ");
    static const std::string s_szNotListening = Utf8ToCp932(" ～ ");
    return bListen ? s_szListening : s_szNotListening;
}

// Lowers a counter by one while it is above 0, without losing a concurrent reset to a higher
// value. Returns the value it had.
int DecrementIfPositive(std::atomic<int>& nCounter) {
    int n = nCounter.load();
    // On failure compare_exchange_weak reloads n, so a reset to 10 between load and exchange is
    // seen and lowered to 9 instead of being overwritten; the loop ends once n reaches 0.
    while (n > 0 && !nCounter.compare_exchange_weak(n, n - 1)) {
    }
    return n;
}

void AdvanceHolderMark(SPresenceTickState& tick) {
    ++tick.nTickCount;
    const int c = tick.nTickCount;
    // c % 4 picks index 1 to 4 and the character flips every four ticks: ticks 4 to 7 write ')'
    // into indexes 1 to 4, ticks 8 to 11 clear them again.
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
    // Matches the default payload; CurrentTrack raises it to 512 only for an active player's line.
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
ECodecShown CodecShown(const CSessionContext& ctx) {
    if (!ctx.m_bUseOpus.load()) {
        return ECodecShown::None;
    }
    return CodecInUse(ctx) == EVoiceCodec::Opus ? ECodecShown::Opus : ECodecShown::AdpcmFallback;
}

void ShowTrack(const char* pszText) {
    MainWndSetText(EShownText::TrackInfo, std::string(pszText));
}

void AppendRosterLine(CTextBuffer<SERVER_TEXT_PAYLOAD>& roster, const SRosterEntry& entry,
                      const char* pszHolderMark) {
    roster.Append(ListenPrefix(entry.bListen));
    roster.Append(entry.szNameCp932);
    if (entry.bHolder) {
        roster.Append(pszHolderMark);
    }
    roster.Append("\n");
}

SRosterEntry RosterEntry(const PresenceRecord& rec, bool bHolder) {
    return SRosterEntry{RecordName(rec), rec.bListen != 0, bHolder};
}

// The roster text the clients get: the status's roster lines, cut to the payload, then the
// server's capability byte.
std::array<uint8_t, SERVER_TEXT_PAYLOAD> ServerTextPayload(const CSessionContext& ctx,
                                                           const SStatusSnapshot& status) {
    CTextBuffer<SERVER_TEXT_PAYLOAD> roster;
    for (const SRosterEntry& entry : status.aRoster) {
        AppendRosterLine(roster, entry, status.szHolderMark.c_str());
    }
    std::array<uint8_t, SERVER_TEXT_PAYLOAD> achServerText{};
    std::memcpy(achServerText.data(), roster.Data(), roster.Length());
    // The bit is announced only when every client and this program itself play Opus.
    WriteServerCapabilities(
        achServerText.data(), SERVER_TEXT_PAYLOAD, roster.Length(),
        ctx.m_bPeersPlayOpus.load() && ctx.m_bCanPlayOpus.load() ? PRESENCE_PLAYS_OPUS : 0);
    return achServerText;
}

void ServerTick(CSessionContext& ctx, ISessionSender* pSender, SStatusSnapshot& status,
                const PresenceRecord& myPresence) {
    AdvanceHolderMark(ctx.m_Tick);
    ctx.m_ClientList.Tick();
    // Recomputed after the roster has aged, so a client that left or one joining without the bit
    // changes the codec choice within a tick.
    ctx.m_bPeersPlayOpus.store(RosterPlaysOpus(ctx.m_ClientList));
    const int nFloorTimer = TickFloorTimer(ctx);
    const int nHolder = ctx.m_Floor.Holder();
    status.eMode = ESessionMode::Server;
    status.szHolderMark = ctx.m_Tick.szHolderMark;
    // The operator's own line comes first, marked only while the floor timer runs and the operator
    // holds the channel.
    status.aRoster.push_back(
        RosterEntry(myPresence, nFloorTimer != 0 && nHolder == FLOOR_OPERATOR));
    SRosterRecords aRecords;
    // One snapshot feeds both the roster lines and the sends, so the text goes to exactly the
    // clients it lists.
    const SRosterSnapshot slots = ctx.m_ClientList.Snapshot(aRecords);
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        if (slots.abInUse[i]) {
            status.aRoster.push_back(RosterEntry(aRecords[i], nFloorTimer != 0 && nHolder == i));
        }
    }
    const auto achServerText = ServerTextPayload(ctx, status);
    SendToRoster(pSender, slots, PKT_SERVER_TEXT, achServerText.data(), SERVER_TEXT_PAYLOAD);
    status.eCodec = CodecShown(ctx);
    MainWndShowStatus(status);

    if (ctx.m_bOnAir.load()) {
        const STrackPayload track = CurrentTrack(ctx);
        SendToRoster(pSender, slots, PKT_TRACK_RELAY, track.ach, track.nLength);
        ShowTrack(track.ach);
    }
    // Can follow the on-air relay in the same tick; the default is then sent last, so the clients
    // and the window end on it.
    if (nFloorTimer == 0) {
        SendToRoster(pSender, slots, PKT_TRACK_RELAY, TrackDefault().data(), TRACK_DEFAULT_PAYLOAD);
        ShowTrack(TrackDefault().data());
    }
}

void SendHello(CSessionContext& ctx, ISessionSender* pSender) {
    const auto payload = ctx.m_Texts.HelloPayload();
    SendToRemote(pSender, PKT_HELLO, payload.data(), static_cast<int>(payload.size()));
}

void ServerLinkTick(CSessionContext& ctx, ISessionSender* pSender, SStatusSnapshot& status) {
    status.eMode = ESessionMode::ServerClient;
    // The link counts as up while the timer was above 0 before this tick; once it is down the
    // server-link flag is cleared, so the next tick runs PeerTick.
    status.bLinkUp = DecrementIfPositive(ctx.m_nLinkTimer) > 0;
    if (!status.bLinkUp) {
        ctx.m_bServerLink.store(false);
    }
    status.szServerTextCp932 = ctx.m_Texts.GetServerText();
    status.eCodec = CodecShown(ctx);
    MainWndShowStatus(status);
    SendHello(ctx, pSender);
    if (ctx.m_bOnAir.load()) {
        const STrackPayload track = CurrentTrack(ctx);
        SendToRemote(pSender, PKT_TRACK_INFO, track.ach, track.nLength);
    }
}

void PeerTick(CSessionContext& ctx, ISessionSender* pSender, SStatusSnapshot& status) {
    const PresenceRecord peer = ctx.m_Texts.GetPeerRecord();
    status.eMode = ESessionMode::PeerClient;
    status.szPeerNameCp932 = RecordName(peer);
    status.bLinkUp = DecrementIfPositive(ctx.m_nLinkTimer) > 0;
    status.bPeerOnAir = peer.bOnAir != 0;
    status.bPeerListen = peer.bListen != 0;
    status.eCodec = CodecShown(ctx);
    MainWndShowStatus(status);
    SendHello(ctx, pSender);
}

}  // namespace

void RunPresenceTick(CSessionContext& ctx, ISessionSender* pSender) {
    // Set before the role is chosen, so this tick's hello and the server's own roster line carry
    // the current LISTEN, ONAIR and Opus state.
    ctx.m_Texts.SetMyPresenceFlags(ctx.m_bListen.load(), ctx.m_bOnAir.load());
    ctx.m_Texts.SetMyCapabilities(ctx.m_bCanPlayOpus.load() ? PRESENCE_PLAYS_OPUS : 0);
    SStatusSnapshot status;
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
