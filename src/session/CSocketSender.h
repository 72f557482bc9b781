#pragma once
// The session's sender over the program's UDP socket.
//
// Thread rules: as CUdpSocket's sends, from any thread.

#include "CClientList.h"
#include "CUdpSocket.h"
#include "ISessionSender.h"

// A whole roster goes out in one batch.
static_assert(MAX_CLIENTS <= CUdpSocket::MAX_BATCH_DESTINATIONS);

class CSocketSender : public ISessionSender {
public:
    explicit CSocketSender(CUdpSocket& socket) : m_socket(socket) {}

    void SendPacket(int nType, const void* pPayload, int nLength,
                    const sockaddr_in* pDest = nullptr) override {
        m_socket.Send(nType, pPayload, nLength, pDest);
    }
    void SendPacketToMany(int nType, const void* pPayload, int nLength, const sockaddr_in* aDest,
                          int nCount) override {
        m_socket.SendToMany(nType, pPayload, nLength, aDest, nCount);
    }
    sockaddr_in RemoteAddress() const override { return m_socket.GetRemoteAddress(); }
    void LearnRemoteAddress(const sockaddr_in& addr) override { m_socket.SetRemoteAddress(addr); }
    sockaddr_in ConfiguredRemote() const override { return m_socket.GetConfiguredRemote(); }

private:
    CUdpSocket& m_socket;
};
