#pragma once
// The session's one way out to the network: what the engine, the presence tick and the voice
// send path send, and the remote address a client has learned. The transport implements it
// (CSocketSender over CUdpSocket); rule tests plug in a fake that records what went out, so
// the session's rules run without sockets or threads.
//
// Thread rules: every call from any thread.

#include <netinet/in.h>

#include <cstdint>

class ISessionSender {
public:
    virtual ~ISessionSender() = default;

    // One packet to pDest, or to the remote address when pDest is null. pPayload may be null
    // when nLength is 0.
    virtual void SendPacket(int nType, const void* pPayload, int nLength,
                            const sockaddr_in* pDest = nullptr) = 0;
    // The same packet to each of the nCount addresses in aDest, in order (at most 16).
    virtual void SendPacketToMany(int nType, const void* pPayload, int nLength,
                                  const sockaddr_in* aDest, int nCount) = 0;

    // Where packets without a destination go: the configured address at first, later the one
    // a client learned from its server or peer.
    virtual sockaddr_in RemoteAddress() const = 0;
    virtual void LearnRemoteAddress(const sockaddr_in& addr) = 0;
    // The address the settings name (address 0 when none), never one learned from a datagram.
    virtual sockaddr_in ConfiguredRemote() const = 0;
};
