/*
 * Thin wrappers that apply the channel-ownership rules through the context's CFloor, and the voice
 * fan-out, which either broadcasts to the roster in the server role or sends once to the linked
 * peer.
 */
#include "SessionState.h"

#include "ISessionSender.h"

bool TryTakeFloorForSender(CSessionContext& ctx, int nSlot) {
    return ctx.m_Floor.TryTakeForSender(nSlot, MAX_CLIENTS);
}

bool KeepFloorForOperator(CSessionContext& ctx) {
    return ctx.m_Floor.KeepForOperator();
}

bool TakeFloorForOnAir(CSessionContext& ctx) {
    return ctx.m_Floor.TakeForOnAir(ctx.m_bServerMode.load());
}

int TickFloorTimer(CSessionContext& ctx) {
    return ctx.m_Floor.Tick();
}

void SendToClients(ISessionSender& sender, const SRosterSnapshot& roster, int nType,
                   const void* pPayload, int nLength, int nExceptSlot) {
    // There can be at most one destination per slot, so MAX_CLIENTS entries always suffice. For
    // example, with slots 0, 1 and 3 in use and nExceptSlot 1, the list is slots 0 and 3 and
    // nCount is 2.
    sockaddr_in aDest[MAX_CLIENTS];
    int nCount = 0;
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        if (roster.abInUse[i] && i != nExceptSlot) {
            aDest[nCount++] = roster.aAddr[i];
        }
    }
    // Framed, and in secure mode sealed, once; one system call sends it to the whole roster.
    if (nCount > 0) {
        sender.SendPacketToMany(nType, pPayload, nLength, aDest, nCount);
    }
}

void SendVoiceToPeers(CSessionContext& ctx, int nType, const void* pPayload, int nLength) {
    ISessionSender* pSender = ctx.m_pSender.load();
    if (pSender == nullptr) {
        return;
    }
    // The role is read once per packet, so a role switch takes effect from the next packet.
    if (ctx.m_bServerMode.load()) {
        SendToClients(*pSender, ctx.m_ClientList.Snapshot(), nType, pPayload, nLength);
    } else if (ctx.m_nLinkTimer.load() != 0) {
        pSender->SendPacket(nType, pPayload, nLength);
    }
}
