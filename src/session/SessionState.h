#pragma once
// The channel-ownership rules (over the context's CFloor, which keeps holder and timer together)
// and the voice fan-out over a session context. The rules never send.

#include <cstddef>
#include <cstdint>

#include "SessionContext.h"

class ISessionSender;

// Server: a client's voice packet from roster slot nSlot. Accepted when the channel is free or
// already the sender's; accepting makes the sender the holder for FLOOR_HOLD ticks. A sender
// outside the roster (NO_SLOT, or anything that is not a slot index) never takes the channel.
bool TryTakeFloorForSender(CSessionContext& ctx, int nSlot);
// Server: the operator's captured block. Keeps the channel while the operator holds it;
// false when a client has taken it meanwhile.
bool KeepFloorForOperator(CSessionContext& ctx);
// ONAIR switched on: refused in the server role while the channel is taken; otherwise the
// operator becomes the holder for FLOOR_HOLD ticks.
bool TakeFloorForOnAir(CSessionContext& ctx);
// Presence tick: the channel timer loses one tick while it is above 0; returns the new value.
int TickFloorTimer(CSessionContext& ctx);

// Server: sends a packet unchanged (framed and sealed once) to every in-use slot of a roster
// snapshot in index order, except the slot nExceptSlot (-1 excludes none). The snapshot is taken
// by the caller, so that what was listed is what is sent to.
void SendToClients(ISessionSender& sender, const SRosterSnapshot& roster, int nType,
                   const void* pPayload, int nLength, int nExceptSlot = -1);

// The voice fan-out: a server sends to every in-use roster slot in index order; a client sends to
// its remote address while the link timer is not 0 and drops the packet otherwise. Any thread.
void SendVoiceToPeers(CSessionContext& ctx, int nType, const void* pPayload, int nLength);
