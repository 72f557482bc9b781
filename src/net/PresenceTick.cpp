/*
 * Builds and sends the once-a-second presence update for whichever mode the session is in.
 * OnPresenceTick samples the LISTEN and ONAIR buttons, then runs one of three paths. The server
 * path ages the client list and the floor timer, sends the roster to every client and relays track
 * text. The server-link client path ages the link timer, shows the server's text, and sends a
 * hello and its own track. The peer path ages the link timer and shows the peer's record. The
 * track receiver pointer, the tick count and the holder marker persist across ticks, and
 * ResetPresenceTick restores the last two.
 */
#include "PresenceTick.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "CTrackInfo.h"
#include "CUdpSocket.h"
#include "Cp932.h"
#include "MainWindowLink.h"
#include "SessionState.h"
#include "SessionTexts.h"
#include "TextBuffer.h"

namespace {

constexpr size_t STATUS_TEXT_SIZE = 1024;
constexpr int SERVER_TEXT_PAYLOAD = 512;
constexpr int TRACK_TEXT_PAYLOAD = 512;
constexpr int TRACK_DEFAULT_PAYLOAD = 64;

std::atomic<CTrackInfo*> g_pTrackInfo{nullptr};
int g_nTickCount = 0;  // server ticks; drives the holder marker
// Index 0 is the leading space, indices 1 to 4 carry the animation, and index 5 stays 0 as the
// terminator.
char g_szHolderMark[6] = {' ', 0, 0, 0, 0, 0};

const std::array<char, TRACK_DEFAULT_PAYLOAD>& TrackDefault() {
    static const std::array<char, TRACK_DEFAULT_PAYLOAD> s_szDefault = [] {
        std::array<char, TRACK_DEFAULT_PAYLOAD> a{};
        // The 28 bytes copy the text without its NUL; the rest of the zero-filled array terminates
        // it and pads the 64-byte payload.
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
    // On failure compare_exchange_weak reloads n, so the loop retries with the fresh value and
    // stops once it succeeds or sees 0 or less. A counter at 3 becomes 2, and 3 is returned.
    while (n > 0 && !nCounter.compare_exchange_weak(n, n - 1)) {
    }
    return n;
}

void AdvanceHolderMark() {
    ++g_nTickCount;
    const int c = g_nTickCount;
    // Each tick sets one of slots 1 to 4. During ticks 4 to 7 the slots fill with ')' one by one,
    // and during ticks 8 to 11 they turn back to spaces, so the marker grows to " ))))" and
    // empties again every 8 ticks. Until tick 4, slot 1 is still 0, so the marker reads as a
    // single space.
    g_szHolderMark[1 + c % 4] = ((c / 4) % 2 == 1) ? ')' : ' ';
}

void SendToRemote(int nType, const void* pPayload, int nLength) {
    // With no socket yet, nothing is sent.
    if (CUdpSocket* pSocket = g_pSocket.load()) {
        pSocket->Send(nType, pPayload, nLength);
    }
}

// The current track text and its payload length: the receiver's line while a player is
// active, the default text otherwise.
struct STrackPayload {
    char ach[TRACK_TEXT_PAYLOAD] = {};
    // The buffer is a fixed 512 bytes, but only nLength bytes are sent: 64 for the default text.
    int nLength = TRACK_DEFAULT_PAYLOAD;
};

STrackPayload CurrentTrack() {
    STrackPayload track;
    CTrackInfo* pTrackInfo = g_pTrackInfo.load();
    if (pTrackInfo != nullptr && pTrackInfo->IsActive()) {
        pTrackInfo->GetText(track.ach);
        // The receiver's text is cut to 511 bytes, so the full 512-byte payload always ends in a
        // NUL.
        track.ach[TRACK_TEXT_PAYLOAD - 1] = '\0';
        track.nLength = TRACK_TEXT_PAYLOAD;
    } else {
        std::memcpy(track.ach, TrackDefault().data(), TRACK_DEFAULT_PAYLOAD);
    }
    return track;
}

void ShowTrack(const char* pszText) {
    MainWndSetText(IDC_TRACKINFO, std::string(pszText));
}

void AppendRosterLine(CTextBuffer<STATUS_TEXT_SIZE>& roster, const PresenceRecord& rec,
                      bool bHolder) {
    roster.Append(ListenPrefix(rec.bListen != 0));
    roster.Append(RecordName(rec));
    if (bHolder) {
        roster.Append(g_szHolderMark);
    }
    roster.Append("\n");
}

void ServerTick(CTextBuffer<STATUS_TEXT_SIZE>& status, const PresenceRecord& myPresence) {
    AdvanceHolderMark();
    CTextBuffer<STATUS_TEXT_SIZE> roster;
    // The client list and the floor timer are aged before anything reads them, so the roster and
    // the holder marker reflect this tick.
    g_ClientList.Tick();
    const int nFloorTimer = TickFloorTimer();
    const int nHolder = g_nFloorHolder.load();
    status.Append("Mode: Server\n");

    // The server's own line comes first. It carries the marker only while the floor timer runs and
    // the operator holds the floor.
    AppendRosterLine(roster, myPresence, nFloorTimer != 0 && nHolder == FLOOR_OPERATOR);
    const SRosterSnapshot slots = g_ClientList.Snapshot();
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        if (slots.abInUse[i]) {
            // A client's line is marked when the holder value equals its slot index.
            AppendRosterLine(roster, g_ClientList.GetPresence(i), nFloorTimer != 0 && nHolder == i);
        }
    }
    std::array<char, SERVER_TEXT_PAYLOAD> achServerText{};
    // At most 511 roster bytes are copied into the zeroed array, so clients always receive
    // terminated text in a fixed 512-byte payload.
    std::memcpy(achServerText.data(), roster.Data(),
                std::min<size_t>(roster.Length(), SERVER_TEXT_PAYLOAD - 1));
    SendToClients(slots, PKT_SERVER_TEXT, achServerText.data(), SERVER_TEXT_PAYLOAD);

    status.Append(roster.View());
    MainWndSetText(IDC_STATUS, std::string(status.View()));

    if (g_bOnAir.load()) {
        const STrackPayload track = CurrentTrack();
        SendToClients(slots, PKT_TRACK_RELAY, track.ach, track.nLength);
        ShowTrack(track.ach);
    }
    // When the floor timer is 0, the default text is relayed and shown. If the server is also on
    // air, this runs after its own track, so the window ends on the default.
    if (nFloorTimer == 0) {
        SendToClients(slots, PKT_TRACK_RELAY, TrackDefault().data(), TRACK_DEFAULT_PAYLOAD);
        ShowTrack(TrackDefault().data());
    }
}

void SendHello() {
    const auto payload = HelloPayload();
    SendToRemote(PKT_HELLO, payload.data(), static_cast<int>(payload.size()));
}

void ServerLinkTick(CTextBuffer<STATUS_TEXT_SIZE>& status) {
    status.Append("Mode: s/c client\n");
    // The timer loses one each tick, and only a value above 0 before this tick counts as a live
    // link. Once it runs out, the server link flag is cleared and the next OnPresenceTick takes
    // the peer path.
    if (DecrementIfPositive(g_nLinkTimer) > 0) {
        status.Append("LINK: OK.\n");
    } else {
        status.Append("LINK: ERROR.\n");
        g_bServerLink.store(false);
    }
    status.Append(GetServerText());
    MainWndSetText(IDC_STATUS, std::string(status.View()));
    SendHello();
    if (g_bOnAir.load()) {
        const STrackPayload track = CurrentTrack();
        SendToRemote(PKT_TRACK_INFO, track.ach, track.nLength);
    }
}

void PeerTick(CTextBuffer<STATUS_TEXT_SIZE>& status) {
    const PresenceRecord peer = GetPeerRecord();
    status.Append("Mode: p2p client\n");
    status.Append(RecordName(peer));
    status.Append("\n");
    if (DecrementIfPositive(g_nLinkTimer) > 0) {
        status.Append("LINK: OK.\n");
        status.Append(peer.bOnAir != 0 ? "  ONAIR: YES \n" : "  ONAIR: --- \n");
        status.Append(peer.bListen != 0 ? "  LISTEN: YES \n" : "  LISTEN: --- \n");
    } else {
        status.Append("LINK: ERROR.\n");
        status.Append("  ONAIR: ??? \n");
        status.Append("  LISTEN: ??? \n");
    }
    MainWndSetText(IDC_STATUS, std::string(status.View()));
    SendHello();
}

}  // namespace

void SetPresenceTrackInfo(CTrackInfo* pTrackInfo) {
    g_pTrackInfo.store(pTrackInfo);
}

void OnPresenceTick() {
    // The buttons are sampled first, so every path below reads this second's own flags.
    SetMyPresenceFlags(MainWndIsButtonDown(IDC_LISTEN), MainWndIsButtonDown(IDC_ONAIR));
    CTextBuffer<STATUS_TEXT_SIZE> status;
    if (g_bServerMode.load()) {
        ServerTick(status, GetMyPresence());
    } else if (g_bServerLink.load()) {
        ServerLinkTick(status);
    } else {
        PeerTick(status);
    }
}

void ResetPresenceTick() {
    // Zeroes the whole marker, then restores the leading space, matching the initial value of
    // g_szHolderMark.
    g_nTickCount = 0;
    std::memset(g_szHolderMark, 0, sizeof g_szHolderMark);
    g_szHolderMark[0] = ' ';
}
