#pragma once
// Asks a STUN server which public address and port the program's own UDP socket has: the
// binding request leaves from that socket, so the answer is the mapping its datagrams really
// get from a NAT. Answers come back through the socket's datagram tap, before any packet
// handling: one is taken only from the address the request went to and with the transaction
// id it carried; everything else goes on to the socket's usual checks (and, in secure mode,
// is dropped there as unsealed).
//
// Thread rules: Query blocks and runs on a worker thread (several may wait at once); Cancel
// from any thread;
// TakeDatagram runs on the socket thread. The object outlives its registration with the socket
// (the destructor removes it).

#include <netinet/in.h>

#include <condition_variable>
#include <mutex>

#include "CUdpSocket.h"
#include "StunMessage.h"

class CStunClient : public IDatagramTap {
public:
    // Registers with socket's tap; socket must outlive this object.
    explicit CStunClient(CUdpSocket& socket);
    ~CStunClient() override;
    CStunClient(const CStunClient&) = delete;
    CStunClient& operator=(const CStunClient&) = delete;

    // Sends a binding request to server and waits for its answer, sending again after 0.5 s,
    // 1 s, 2 s, ... within nTimeoutMs. True with the IPv4 mapping in mapped (an IPv6 answer
    // does not count: the socket is IPv4).
    bool Query(const sockaddr_in& server, sockaddr_in& mapped, int nTimeoutMs = 3000);

    bool TakeDatagram(const uint8_t* pData, size_t nSize, const sockaddr_in& from) override;

    // Ends every waiting Query (false) now and every later one at once: the program is closing.
    void Cancel();

    static constexpr int MAX_PENDING = 4;

private:
    struct SPending {
        bool bUsed = false;
        bool bAnswered = false;
        bool bOk = false;
        StunTransactionId id{};
        sockaddr_in server{};
        sockaddr_in mapped{};
    };
    int Claim(const sockaddr_in& server, const StunTransactionId& id);

    CUdpSocket& m_socket;
    std::mutex m_lock;
    std::condition_variable m_cvAnswer;
    SPending m_aPending[MAX_PENDING];
    bool m_bCancelled = false;
};
