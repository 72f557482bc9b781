#include "SessionState.h"

#include <mutex>

#include "CUdpSocket.h"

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

void SendDatagramToSlots(CUdpSocket& socket, const SRosterSnapshot& roster,
                         const uint8_t* pDatagram, size_t nBytes, int nExceptSlot) {
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        if (roster.abInUse[i] && i != nExceptSlot) {
            socket.SendRaw(pDatagram, nBytes, roster.aAddr[i]);
        }
    }
}

void SendToClients(CSessionContext& ctx, const SRosterSnapshot& roster, int nType,
                   const void* pPayload, int nLength, int nExceptSlot) {
    CUdpSocket* pSocket = ctx.m_pSocket.load();
    if (pSocket == nullptr) {
        return;
    }
    // Framed, and in secure mode sealed, once: every client gets the same bytes.
    static thread_local uint8_t s_abDatagram[MAX_DATAGRAM_SIZE];
    const int nBytes =
        pSocket->FrameDatagram(nType, pPayload, nLength, s_abDatagram, sizeof s_abDatagram);
    if (nBytes > 0) {
        SendDatagramToSlots(*pSocket, roster, s_abDatagram, static_cast<size_t>(nBytes),
                            nExceptSlot);
    }
}

void SendToClients(CSessionContext& ctx, int nType, const void* pPayload, int nLength,
                   int nExceptSlot) {
    SendToClients(ctx, ctx.m_ClientList.Snapshot(), nType, pPayload, nLength, nExceptSlot);
}

void SendVoiceToPeers(CSessionContext& ctx, int nType, const void* pPayload, int nLength) {
    if (ctx.m_bServerMode.load()) {
        SendToClients(ctx, nType, pPayload, nLength);
    } else if (CUdpSocket* pSocket = ctx.m_pSocket.load();
               pSocket != nullptr && ctx.m_nLinkTimer.load() != 0) {
        pSocket->Send(nType, pPayload, nLength);
    }
}
