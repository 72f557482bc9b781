/*
 * Query claims a pending slot under m_lock with a random transaction id, sends binding requests
 * through the shared UDP socket and waits on m_cvAnswer. TakeDatagram runs on the socket thread;
 * it matches a response by transaction id and by server endpoint, records the result in the slot
 * and wakes the waiters. Cancel sets m_bCancelled so that every current and later wait ends. Only
 * the Query that claimed a slot frees it.
 */
#include "CStunClient.h"

#include <sodium.h>

#include <chrono>
#include <cstring>

namespace {

// The interval doubles after each send, so with the default 3000 ms timeout requests leave at 0,
// 500 and 1500 ms; the next would be due at 3500 ms, past the deadline.
constexpr int FIRST_RETRANSMIT_MS = 500;

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    // Address and port are compared as stored, both in network byte order.
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

CStunClient::CStunClient(CUdpSocket& socket) : m_socket(socket) {
    // Answers can be taken as soon as construction ends; the destructor unhooks the tap before the
    // slots go away.
    m_socket.SetDatagramTap(this);
}

CStunClient::~CStunClient() {
    m_socket.SetDatagramTap(nullptr);
}

int CStunClient::Claim(const sockaddr_in& server, const StunTransactionId& id) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 0; i < MAX_PENDING; ++i) {
        if (!m_aPending[i].bUsed) {
            // The slot is reset whole, so bAnswered, bOk and mapped from an earlier query cannot
            // carry over; -1 means all MAX_PENDING slots are busy.
            m_aPending[i] = SPending{};
            m_aPending[i].bUsed = true;
            m_aPending[i].id = id;
            m_aPending[i].server = server;
            return i;
        }
    }
    return -1;
}

bool CStunClient::Query(const sockaddr_in& server, sockaddr_in& mapped, int nTimeoutMs) {
    StunTransactionId id;
    // A fresh random id keeps concurrent queries, and stale answers to earlier ones, from matching
    // this slot.
    randombytes_buf(id.data(), id.size());
    const int nSlot = Claim(server, id);
    if (nSlot < 0) {
        return false;
    }
    uint8_t abRequest[STUN_HEADER_SIZE];
    const size_t nRequest = WriteStunBindingRequest(id, abRequest, sizeof abRequest);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    Clock::time_point nextSend = Clock::now();
    int nIntervalMs = FIRST_RETRANSMIT_MS;

    std::unique_lock<std::mutex> lock(m_lock);
    SPending& pending = m_aPending[nSlot];
    while (!pending.bAnswered && !m_bCancelled && Clock::now() < deadline) {
        if (Clock::now() >= nextSend) {
            // m_lock is released during the send so that TakeDatagram on the socket thread is not
            // held up by it.
            lock.unlock();
            m_socket.SendRaw(abRequest, nRequest, server);  // a lost send is retried below
            lock.lock();
            nextSend = Clock::now() + std::chrono::milliseconds(nIntervalMs);
            nIntervalMs *= 2;
        }
        // The wait ends at whichever comes first, the next retransmit time or the deadline, or
        // earlier when an answer or a cancel arrives.
        m_cvAnswer.wait_until(lock, nextSend < deadline ? nextSend : deadline,
                              [this, &pending] { return pending.bAnswered || m_bCancelled; });
    }
    const bool bOk = pending.bAnswered && pending.bOk;
    if (bOk) {
        mapped = pending.mapped;
    }
    pending.bUsed = false;
    return bOk;
}

void CStunClient::Cancel() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bCancelled = true;
    }
    m_cvAnswer.notify_all();
}

bool CStunClient::TakeDatagram(const uint8_t* pData, size_t nSize, const sockaddr_in& from) {
    StunTransactionId id;
    // A datagram that is not a STUN header returns false and goes on to the socket's own packet
    // checks.
    if (!ReadStunHeader(pData, nSize, id)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    for (SPending& pending : m_aPending) {
        if (!pending.bUsed || pending.bAnswered || pending.id != id ||
            !SameEndpoint(pending.server, from)) {
            continue;
        }
        SStunMapped answer;
        const EStunParse eResult = ParseStunBindingResponse(pData, nSize, id, answer);
        // Error responses, unknown required attributes and answers without an address end the
        // query as failures; any other parse result is consumed but leaves the query waiting.
        const bool bFinal = eResult == EStunParse::Ok || eResult == EStunParse::ErrorResponse ||
                            eResult == EStunParse::UnknownRequired ||
                            eResult == EStunParse::NoAddress;
        if (!bFinal) {
            return true;  // ours but damaged: never the session's, and the query goes on
        }
        pending.bAnswered = true;
        // An IPv6 mapping counts as answered but not OK, since the socket is IPv4.
        pending.bOk = eResult == EStunParse::Ok && !answer.bIpv6;
        if (pending.bOk) {
            pending.mapped = sockaddr_in{};
            pending.mapped.sin_family = AF_INET;
            std::memcpy(&pending.mapped.sin_addr.s_addr, answer.abAddr.data(), 4);
            // nPort is held in host order, so it is converted for sin_port.
            pending.mapped.sin_port = htons(answer.nPort);
        }
        m_cvAnswer.notify_all();
        return true;
    }
    return false;
}
