/*
 * Puts the session engine behind the UDP socket: each received packet and each clock tick goes to
 * the engine stamped with GetTickCount, and a failed bind becomes a window event.
 */
#include "CSessionSocket.h"

#include "MainWindowLink.h"
#include "TickCount.h"

CSessionSocket::CSessionSocket(CSessionContext& ctx) : m_engine(ctx, m_sender) {}

CSessionSocket::~CSessionSocket() {
    Stop();
}

void CSessionSocket::Tick() {
    m_engine.OnTick();
    ReportSealFailures(GetTickCount());
}

void CSessionSocket::OnReceive(int nType, const uint8_t* pPayload, int nLength,
                               const sockaddr_in& from) {
    m_engine.OnDatagram(nType, pPayload, nLength, from, GetTickCount());
}

void CSessionSocket::OnBindFailed(int nError) {
    MainWndShowEvent({ESessionEvent::PortUnavailable, nError, BindPort()});
}
