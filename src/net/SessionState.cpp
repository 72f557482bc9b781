/*
 * Defines the process-wide flags, counters, socket pointer and roster that the header declares,
 * together with the floor functions and the fan-out senders. Each of the four floor functions
 * holds g_lockFloor across its check and its stores. With the atomics alone, another thread could
 * change g_nFloorHolder or g_nFloorTimer between a test and the write that depends on it. The
 * senders take no lock: they read g_pSocket once and send through it.
 */
#include "SessionState.h"

#include <mutex>

#include "CUdpSocket.h"

std::atomic<bool> g_bServerMode{false};
std::atomic<bool> g_bServerLink{false};
std::atomic<int> g_nLinkTimer{0};
std::atomic<int> g_nFloorHolder{0};
std::atomic<int> g_nFloorTimer{0};
std::atomic<bool> g_bOnAir{false};
std::atomic<bool> g_bListen{false};
std::atomic<bool> g_bRecording{false};
std::atomic<int> g_nSpkVolume{24};
std::atomic<int> g_nMicVolume{24};
std::atomic<bool> g_bEncoderAvailable{false};
std::atomic<bool> g_bUseGogo{false};

std::atomic<CUdpSocket*> g_pSocket{nullptr};
CClientList g_ClientList;

namespace {
std::mutex g_lockFloor;  // makes the holder and the timer change together
}

bool TryTakeFloorForSender(int nSlot) {
    std::lock_guard<std::mutex> guard(g_lockFloor);
    // Refused only while the timer runs for someone else. A zero timer frees the channel whatever
    // g_nFloorHolder still holds: with holder 3, timer 0 and nSlot 5, slot 5 becomes the holder
    // for FLOOR_HOLD ticks.
    if (g_nFloorTimer.load() != 0 && g_nFloorHolder.load() != nSlot) {
        return false;
    }
    g_nFloorHolder.store(nSlot);
    g_nFloorTimer.store(FLOOR_HOLD);
    return true;
}

bool KeepFloorForOperator() {
    std::lock_guard<std::mutex> guard(g_lockFloor);
    // The timer is not checked here, so a holder still FLOOR_OPERATOR after the timer reached 0
    // gets the channel back with a fresh FLOOR_HOLD.
    if (g_nFloorHolder.load() != FLOOR_OPERATOR) {
        return false;
    }
    g_nFloorTimer.store(FLOOR_HOLD);
    return true;
}

bool TakeFloorForOnAir() {
    std::lock_guard<std::mutex> guard(g_lockFloor);
    // Outside the server role the timer is not consulted, so this always succeeds.
    if (g_bServerMode.load() && g_nFloorTimer.load() != 0) {
        return false;
    }
    g_nFloorTimer.store(FLOOR_HOLD);
    g_nFloorHolder.store(FLOOR_OPERATOR);
    return true;
}

int TickFloorTimer() {
    std::lock_guard<std::mutex> guard(g_lockFloor);
    // Returns the value after the decrement, or the unchanged value when it is already 0. A caller
    // therefore sees 0 on the tick that frees the channel and on every tick after it.
    int n = g_nFloorTimer.load();
    if (n > 0) {
        g_nFloorTimer.store(--n);
    }
    return n;
}

void SendToClients(const SRosterSnapshot& roster, int nType, const void* pPayload, int nLength,
                   int nExceptSlot) {
    // A null socket makes the loop condition false at once, so nothing is sent.
    CUdpSocket* pSocket = g_pSocket.load();
    for (int i = 0; pSocket != nullptr && i < MAX_CLIENTS; ++i) {
        if (roster.abInUse[i] && i != nExceptSlot) {
            pSocket->Send(nType, pPayload, nLength, &roster.aAddr[i]);
        }
    }
}

void SendToClients(int nType, const void* pPayload, int nLength, int nExceptSlot) {
    SendToClients(g_ClientList.Snapshot(), nType, pPayload, nLength, nExceptSlot);
}

void SendVoiceToPeers(int nType, const void* pPayload, int nLength) {
    if (g_bServerMode.load()) {
        SendToClients(nType, pPayload, nLength);
    } else if (CUdpSocket* pSocket = g_pSocket.load();
               pSocket != nullptr && g_nLinkTimer.load() != 0) {
        pSocket->Send(nType, pPayload, nLength);
    }
}

void ResetSessionState() {
    g_bServerMode = false;
    g_bServerLink = false;
    g_nLinkTimer = 0;
    g_nFloorHolder = 0;
    g_nFloorTimer = 0;
    g_bOnAir = false;
    g_bListen = false;
    g_bRecording = false;
    g_nSpkVolume = 24;
    g_nMicVolume = 24;
    g_bEncoderAvailable = false;
    g_bUseGogo = false;
    // With the pointer null, every sender above sends nothing until a socket is set again.
    g_pSocket = nullptr;
    g_ClientList.Clear();
}
