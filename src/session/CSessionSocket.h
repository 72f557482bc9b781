#pragma once
// The session engine: the receive handler that gives every packet its meaning by type and role.
// It keeps the roster and presence records, links a client to its server or peer, arbitrates
// the channel, relays voice and track information among a server's clients, and hands received
// audio to recording and to the playout buffer (CVoicePlayout), which the playback device pulls.
// Recording and relaying use the received payloads only, never concealed audio.
//
// Thread rules: OnReceive runs on the socket thread only. The decoder comes from the session
// context and is used by the socket thread alone; the playout buffer is pushed from here.

#include "CAddressCookie.h"
#include "CReplyLimiter.h"
#include "CUdpSocket.h"
#include "SessionContext.h"

class CSessionSocket : public CUdpSocket {
public:
    explicit CSessionSocket(CSessionContext& ctx);
    ~CSessionSocket() override;

protected:
    void OnReceive(int nType, const uint8_t* pPayload, int nLength,
                   const sockaddr_in& from) override;
    // The port could not be bound: the user is told the error number, the port and the reason.
    void OnBindFailed(int nError) override;

private:
    // A client's configured server (its IP address): the only sender of server texts, busy and
    // preempt notices and track relays that is listened to.
    bool FromConfiguredHost(const sockaddr_in& from) const;
    void OnHello(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void OnServerHello(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void OnClientHello(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    // Client: from has shown it receives our datagrams (it is the configured address, or it
    // brought back an address check), so voice and hellos may go there.
    bool IsProven(const sockaddr_in& from) const;
    // Client: from is the party it is linked to (server or peer), whose voice it plays.
    bool FromLinkedParty(const sockaddr_in& from) const;
    // Answers a hello of nLength payload bytes from an address that has not shown it receives
    // our datagrams with one address check, never more bytes than the hello had.
    void AskForAddressCheck(int nLength, const sockaddr_in& to);
    void OnServerText(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void OnTrackInfo(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void OnVoiceAdpcm(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void OnVoiceMp3(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    void OnVoiceOpus(const uint8_t* pPayload, int nLength, const sockaddr_in& from);
    // Server: applies the channel rules to a client's voice packet and relays an accepted one.
    // False when the channel is taken by another speaker (the sender has been told it is busy)
    // or the sender is outside the roster (dropped without a word).
    bool AcceptAndRelay(int nType, const uint8_t* pPayload, int nLength, const sockaddr_in& from);

    CSessionContext& m_ctx;
    CReplyLimiter m_fullReplies;     // answers to hellos that found the roster full
    CAddressCookie m_cookie;         // address checks of this run
    sockaddr_in m_addrProven{};      // client: the last address that brought a check back
    uint32_t m_nChecksWindowMs = 0;  // address checks sent in the current second
    int m_nChecksInWindow = 0;
};
