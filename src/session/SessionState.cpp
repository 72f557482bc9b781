#include "SessionState.h"

#include <mutex>

#include "ISessionSender.h"

bool TryTakeFloorForSender(CSessionContext& ctx, int nSlot) {
    if (nSlot < 0 || nSlot >= MAX_CLIENTS) {
        return false;
    }
    std::lock_guard<std::mutex> guard(ctx.m_lockFloor);
    if (ctx.m_nFloorTimer.load() != 0 && ctx.m_nFloorHolder.load() != nSlot) {
        return false;
    }
    ctx.m_nFloorHolder.store(nSlot);
    ctx.m_nFloorTimer.store(FLOOR_HOLD);
    return true;
}

bool KeepFloorForOperator(CSessionContext& ctx) {
    std::lock_guard<std::mutex> guard(ctx.m_lockFloor);
    if (ctx.m_nFloorHolder.load() != FLOOR_OPERATOR) {
        return false;
    }
    ctx.m_nFloorTimer.store(FLOOR_HOLD);
    return true;
}

bool TakeFloorForOnAir(CSessionContext& ctx) {
    std::lock_guard<std::mutex> guard(ctx.m_lockFloor);
    if (ctx.m_bServerMode.load() && ctx.m_nFloorTimer.load() != 0) {
        return false;
    }
    ctx.m_nFloorTimer.store(FLOOR_HOLD);
    ctx.m_nFloorHolder.store(FLOOR_OPERATOR);
    return true;
}

int TickFloorTimer(CSessionContext& ctx) {
    std::lock_guard<std::mutex> guard(ctx.m_lockFloor);
    int n = ctx.m_nFloorTimer.load();
    if (n > 0) {
        ctx.m_nFloorTimer.store(--n);
    }
    return n;
}

void SendToClients(ISessionSender& sender, const SRosterSnapshot& roster, int nType,
                   const void* pPayload, int nLength, int nExceptSlot) {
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
    if (ctx.m_bServerMode.load()) {
        SendToClients(*pSender, ctx.m_ClientList.Snapshot(), nType, pPayload, nLength);
    } else if (ctx.m_nLinkTimer.load() != 0) {
        pSender->SendPacket(nType, pPayload, nLength);
    }
}
