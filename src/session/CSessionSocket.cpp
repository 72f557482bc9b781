#include "CSessionSocket.h"

#include <cstdio>
#include <cstring>

#include "Cp932.h"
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
    char szReason[128];
    const char* pszReason = strerror_r(nError, szReason, sizeof szReason);
    char szText[256];
    std::snprintf(szText, sizeof szText, "非同期ソケットエラー:%d (UDP port %d: %s)", nError,
                  BindPort(), pszReason);
    MainWndShowMessage(Utf8ToCp932(szText), EMessageIcon::Error);
}
