#pragma once
// Process-wide session state shared by the GUI, socket and capture threads. Single flags and
// counters are atomics; the channel-ownership rules that read and then write (holder and timer
// together) go through the functions below, which take one small lock and never send.

#include <atomic>

#include "CClientList.h"

class CUdpSocket;

constexpr int LINK_TTL = 4;         // ticks a client link stays alive without a packet
constexpr int FLOOR_HOLD = 2;       // ticks the channel stays taken after a voice packet
constexpr int FLOOR_OPERATOR = -1;  // the server's own operator holds the channel

extern std::atomic<bool> g_bServerMode;        // server role selected
extern std::atomic<bool> g_bServerLink;        // client linked to a server rather than a peer
extern std::atomic<int> g_nLinkTimer;          // client link liveness in ticks
extern std::atomic<int> g_nFloorHolder;        // server: slot of the holder, or FLOOR_OPERATOR
extern std::atomic<int> g_nFloorTimer;         // server: ticks the channel stays taken
extern std::atomic<bool> g_bOnAir;             // ONAIR on: capturing and sending
extern std::atomic<bool> g_bListen;            // LISTEN on: received audio is played
extern std::atomic<bool> g_bRecording;         // REC on
extern std::atomic<int> g_nSpkVolume;          // speaker slider 0..48; gain is 24 - value dB
extern std::atomic<int> g_nMicVolume;          // microphone slider 0..48
extern std::atomic<bool> g_bEncoderAvailable;  // the MP3 encoder library loaded at start
extern std::atomic<bool> g_bUseGogo;           // send MP3 instead of ADPCM

// The one socket object (set at start-up, null in tests that need none) and the server roster.
extern std::atomic<CUdpSocket*> g_pSocket;
extern CClientList g_ClientList;

// Server: a client's voice packet from roster slot nSlot (-1: no slot). Accepted when the channel
// is free or already the sender's; accepting makes the sender the holder for FLOOR_HOLD ticks.
bool TryTakeFloorForSender(int nSlot);
// Server: the operator's captured block. Keeps the channel while the operator holds it;
// false when a client has taken it meanwhile.
bool KeepFloorForOperator();
// ONAIR switched on: refused in the server role while the channel is taken; otherwise the
// operator becomes the holder for FLOOR_HOLD ticks.
bool TakeFloorForOnAir();
// Presence tick: the channel timer loses one tick while it is above 0; returns the new value.
int TickFloorTimer();

// Server: sends a packet unchanged to every in-use roster slot in index order, except the slot
// nExceptSlot (-1 excludes none). The roster overload sends to the slots of a snapshot taken
// earlier, so that what was listed is what is sent to.
void SendToClients(int nType, const void* pPayload, int nLength, int nExceptSlot = -1);
void SendToClients(const SRosterSnapshot& roster, int nType, const void* pPayload, int nLength,
                   int nExceptSlot = -1);

// The voice fan-out: a server sends to every in-use roster slot in index order; a client sends to
// its remote address while g_nLinkTimer is not 0 and drops the packet otherwise. Any thread.
void SendVoiceToPeers(int nType, const void* pPayload, int nLength);

// Resets every flag and counter to its start-up value (for tests).
void ResetSessionState();
