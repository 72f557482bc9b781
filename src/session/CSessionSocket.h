#pragma once
// The program's UDP socket with the session engine behind it: the socket thread hands every
// packet it has framed and opened to the engine, with the time it arrived; the engine sends
// through this socket. The session's clock calls Tick.
//
// Thread rules: OnReceive runs on the socket thread only; Tick on the clock's thread only.

#include "CSessionEngine.h"
#include "CSocketSender.h"
#include "CUdpSocket.h"

class CSessionContext;

class CSessionSocket : public CUdpSocket {
public:
    explicit CSessionSocket(CSessionContext& ctx);
    ~CSessionSocket() override;

    // The session's way out through this socket, for the session context.
    ISessionSender& Sender() { return m_sender; }
    // Once a second: the engine's clock tick, then (secure mode) at most one log line a minute
    // on datagrams that failed to open.
    void Tick();

protected:
    void OnReceive(int nType, const uint8_t* pPayload, int nLength,
                   const sockaddr_in& from) override;
    // The port could not be bound: the window is told the error number and the port.
    void OnBindFailed(int nError) override;

private:
    CSocketSender m_sender{*this};
    CSessionEngine m_engine;
};
