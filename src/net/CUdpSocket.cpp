/*
 * The socket thread is created by Start and joined by Stop. It binds the socket, publishes its
 * state for WaitUntilBound, then polls the socket and its message queue until a quit is posted.
 * Each datagram is read into the single receive buffer and offered to the tap. It is then either
 * opened through the link table in secure mode or parsed and checked against the secure code
 * before it reaches OnReceive. Sends come from any thread under a shared lock on m_lockSocket;
 * closing the socket and swapping keys take that lock exclusively and so wait for sends in flight.
 */
#include "CUdpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DebugLog.h"
#include "Packet.h"
#include "ThreadPriority.h"
#include "TickCount.h"

namespace {

// The calling thread's room for sealing one datagram: no send allocates, and no caller's stack
// (an audio callback's among them) has to hold 64 KiB.
uint8_t* ThreadSealBuffer() {
    // Each sending thread has its own buffer, so sends running together under the shared lock
    // never seal into the same memory.
    static thread_local uint8_t s_abSealed[MAX_DATAGRAM_SIZE];
    return s_abSealed;
}

// Room per destination for sealing one relayed block to the whole roster in one system call;
// larger datagrams go out one by one.
constexpr size_t kBatchDatagramRoom = 1536;
uint8_t (*ThreadBatchBuffers())[kBatchDatagramRoom] {
    // 16 destinations of 1536 bytes each: 24576 bytes per sending thread.
    static thread_local uint8_t s_aabBatch[CUdpSocket::MAX_BATCH_DESTINATIONS][kBatchDatagramRoom];
    return s_aabBatch;
}

int SendBytes(int fd, const uint8_t* pDatagram, size_t nBytes, const sockaddr_in& dest) {
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; the result is -1 on error.
    return static_cast<int>(sendto(fd, pDatagram, nBytes, MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&dest), sizeof dest));
}

}  // namespace

// The receive buffer is allocated once. Both addresses start as AF_INET, so a send before
// SetRemote still carries a valid family.
CUdpSocket::CUdpSocket() : m_abRecvBuf(new uint8_t[RECV_BUFFER_SIZE]) {
    m_addrRemote.sin_family = AF_INET;
    m_addrConfigured.sin_family = AF_INET;
}

CUdpSocket::~CUdpSocket() {
    Stop();
}

uint32_t CUdpSocket::Resolve(const char* pszHost) {
    if (pszHost == nullptr) {
        return 0;
    }
    in_addr_t addr = inet_addr(pszHost);
    if (addr != INADDR_NONE) {
        return addr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(pszHost, nullptr, &hints, &pResult) != 0 || pResult == nullptr) {
        return 0;
    }
    // Only the first address returned by the lookup is used.
    uint32_t nAddr = reinterpret_cast<const sockaddr_in*>(pResult->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(pResult);
    return nAddr;
}

uint32_t CUdpSocket::SetRemote(const char* pszHost, int nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The name is resolved before the lock is taken, so a slow lookup does not hold up threads
    // reading the remote address.
    addr.sin_addr.s_addr = Resolve(pszHost);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    std::lock_guard<std::mutex> guard(m_lockRemote);
    m_addrRemote = addr;
    m_addrConfigured = addr;
    return addr.sin_addr.s_addr;
}

void CUdpSocket::SetRemoteAddress(const sockaddr_in& addr) {
    std::lock_guard<std::mutex> guard(m_lockRemote);
    m_addrRemote = addr;
}

sockaddr_in CUdpSocket::GetRemoteAddress() const {
    std::lock_guard<std::mutex> guard(m_lockRemote);
    return m_addrRemote;
}

sockaddr_in CUdpSocket::GetConfiguredRemote() const {
    std::lock_guard<std::mutex> guard(m_lockRemote);
    return m_addrConfigured;
}

void CUdpSocket::Start(int nPort) {
    // Stop first, so the earlier thread and its queue are gone. Starting is set before the thread
    // exists, so the thread's own Running or Failed is never overwritten by it.
    Stop();
    m_nBindPort = nPort;
    SetState(EState::Starting);
    // The queue exists before the thread starts, because the thread receives its pointer.
    m_pQueue = std::make_unique<CMessageQueue>(16);
    m_hThread = std::thread(&CUdpSocket::SocketCallback, this, m_pQueue.get());
}

void CUdpSocket::Stop() {
    if (m_hThread.joinable()) {
        m_pQueue->PostQuit();
        m_hThread.join();
    }
    // The queue is freed only after the join, since the thread polls its wake fd until it returns.
    m_pQueue.reset();
    SetState(EState::Idle);
}

void CUdpSocket::PostQuit() {
    if (m_pQueue) {
        m_pQueue->PostQuit();
    }
}

int CUdpSocket::WaitUntilBound(int nTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_lockState);
    m_cvState.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                       [this] { return m_eState != EState::Starting; });
    // Returns 0 on a timeout that is still Starting, on Failed, and at once when nothing was
    // started (Idle).
    return m_eState == EState::Running ? m_nBoundPort : 0;
}

void CUdpSocket::SetState(EState eState, int nPort) {
    {
        std::lock_guard<std::mutex> guard(m_lockState);
        m_eState = eState;
        m_nBoundPort = nPort;
    }
    // Waiters are woken after the lock is released, so they do not wake into a held mutex.
    m_cvState.notify_all();
}

int CUdpSocket::Send(int nType, const void* pPayload, int nLength, const sockaddr_in* pDest) {
    if (nLength < 0 || static_cast<size_t>(nLength) > MAX_PAYLOAD_SIZE ||
        (pPayload == nullptr && nLength != 0)) {
        return -1;
    }
    uint8_t abHeader[PACKET_HEADER_SIZE];
    // The header and the destination copy are built before the socket lock is taken.
    WritePacketHeader(abHeader, m_nSecureCode.load(), nType, static_cast<size_t>(nLength));
    const sockaddr_in dest = pDest ? *pDest : GetRemoteAddress();

    // The shared lock is held through the send, so CloseSocket cannot close this fd, or let its
    // number be reused, mid-send.
    std::shared_lock<std::shared_mutex> lock(m_lockSocket);
    const int fd = m_socket.load();
    if (fd < 0) {
        return -1;
    }
    if (m_pLinks) {
        return SendSealed(fd, nType, pPayload, nLength, dest);
    }
    // Header and payload go out as one datagram without being copied together.
    iovec aVec[2] = {{abHeader, sizeof abHeader},
                     {const_cast<void*>(pPayload), static_cast<size_t>(nLength)}};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&dest);
    msg.msg_namelen = sizeof dest;
    msg.msg_iov = aVec;
    // With no payload only the header vector is passed, so a null payload pointer never reaches
    // sendmsg.
    msg.msg_iovlen = nLength > 0 ? 2 : 1;
    return static_cast<int>(sendmsg(fd, &msg, MSG_NOSIGNAL));
}

int CUdpSocket::FrameDatagram(int nType, const void* pPayload, int nLength, uint8_t* pOut,
                              size_t nOutSize) {
    if (nLength < 0 || static_cast<size_t>(nLength) > MAX_PAYLOAD_SIZE ||
        (pPayload == nullptr && nLength != 0) || pOut == nullptr) {
        return -1;
    }
    if (IsSecure()) {
        return -1;  // every address has keys of its own: nothing is sealed for several
    }
    // A 100-byte payload gives a datagram of PACKET_HEADER_SIZE + 100 bytes; a smaller pOut yields
    // -1.
    const size_t nBytes = PACKET_HEADER_SIZE + static_cast<size_t>(nLength);
    if (nOutSize < nBytes) {
        return -1;
    }
    WritePacketHeader(pOut, m_nSecureCode.load(), nType, static_cast<size_t>(nLength));
    if (nLength > 0) {
        // memmove allows the payload to already lie in pOut, overlapping the place it is moved to.
        std::memmove(pOut + PACKET_HEADER_SIZE, pPayload, static_cast<size_t>(nLength));
    }
    return static_cast<int>(nBytes);
}

int CUdpSocket::SendRaw(const uint8_t* pDatagram, size_t nBytes, const sockaddr_in& dest) {
    if (pDatagram == nullptr || nBytes < PACKET_HEADER_SIZE || nBytes > MAX_DATAGRAM_SIZE) {
        return -1;
    }
    std::shared_lock<std::shared_mutex> lock(m_lockSocket);
    const int fd = m_socket.load();
    // The bytes go out as given in either mode; nothing here seals them.
    return fd < 0 ? -1 : SendBytes(fd, pDatagram, nBytes, dest);
}

void CUdpSocket::SetSecureKey(const SSecureKey* pKey) {
    // The link table is built before the exclusive lock, so key setup does not stall senders.
    std::unique_ptr<CLinkTable> pLinks = pKey ? std::make_unique<CLinkTable>(*pKey) : nullptr;
    {
        std::unique_lock<std::shared_mutex> lock(m_lockSocket);
        if (pLinks) {
            // The secure code is changed before the new table is installed, so a packet opened
            // with the new table reports the new code.
            m_nSecureCode.store(pLinks->SecureCode());
        }
        m_pLinks.swap(pLinks);
        m_bSecure.store(m_pLinks != nullptr);
    }
    m_nPlainDropped.store(0);
    // pLinks, the old table, goes here: nothing can be sealing or opening with it any more.
}

int CUdpSocket::SecureLinks() const {
    std::shared_lock<std::shared_mutex> lock(m_lockSocket);
    return m_pLinks ? m_pLinks->EstablishedLinks(GetTickCount()) : 0;
}

int CUdpSocket::SendSealed(int fd, int nType, const void* pPayload, int nLength,
                           const sockaddr_in& dest) {
    uint8_t abInit[CLinkTable::kReplyRoom];
    size_t nInit = 0;
    uint8_t* pSealed = ThreadSealBuffer();
    // Seal may also produce a handshake initiation in abInit; it is sent first, even when no data
    // can be sealed yet.
    const int nBytes = m_pLinks->Seal(dest, nType, pPayload, nLength, pSealed, MAX_DATAGRAM_SIZE,
                                      GetTickCount(), abInit, &nInit);
    if (nInit > 0) {
        SendBytes(fd, abInit, nInit, dest);
    }
    if (nBytes <= 0) {
        return nBytes;
    }
    return SendBytes(fd, pSealed, static_cast<size_t>(nBytes), dest);
}

int CUdpSocket::SendSealedToMany(int nType, const void* pPayload, int nLength,
                                 const sockaddr_in* aDest, int nCount) {
    std::shared_lock<std::shared_mutex> lock(m_lockSocket);
    const int fd = m_socket.load();
    if (fd < 0 || !m_pLinks) {
        return -1;
    }
    // Every destination gets the same length, so the choice is made once. A 1000-byte payload is
    // batched when PACKET_HEADER_SIZE + LINK_DATA_OVERHEAD + 1000 fits in 1536 bytes.
    const bool bBatch = PACKET_HEADER_SIZE + LINK_DATA_OVERHEAD + static_cast<size_t>(nLength) <=
                        kBatchDatagramRoom;
    uint8_t(*aabSealed)[kBatchDatagramRoom] = ThreadBatchBuffers();
    iovec aVec[MAX_BATCH_DESTINATIONS];
    mmsghdr aMsg[MAX_BATCH_DESTINATIONS];
    // One tick serves the whole fan-out, so every destination's seal sees the same time.
    const uint32_t nNowMs = GetTickCount();
    int nSent = 0;
    for (int nAt = 0; nAt < nCount;) {
        int nBatch = 0;
        for (; nAt < nCount && nBatch < MAX_BATCH_DESTINATIONS; ++nAt) {
            if (!bBatch) {
                // Oversized datagrams are sealed in the thread's 64 KiB buffer and sent one by
                // one; in that case nBatch stays 0 and this pass walks every destination.
                nSent += SendSealed(fd, nType, pPayload, nLength, aDest[nAt]) > 0 ? 1 : 0;
                continue;
            }
            uint8_t abInit[CLinkTable::kReplyRoom];
            size_t nInit = 0;
            const int nBytes =
                m_pLinks->Seal(aDest[nAt], nType, pPayload, nLength, aabSealed[nBatch],
                               kBatchDatagramRoom, nNowMs, abInit, &nInit);
            if (nInit > 0) {
                SendBytes(fd, abInit, nInit, aDest[nAt]);
            }
            // A destination without keys takes no batch entry, so a batch can hold fewer than 16
            // messages.
            if (nBytes > 0) {
                aVec[nBatch] = {aabSealed[nBatch], static_cast<size_t>(nBytes)};
                std::memset(&aMsg[nBatch], 0, sizeof aMsg[nBatch]);
                aMsg[nBatch].msg_hdr.msg_iov = &aVec[nBatch];
                aMsg[nBatch].msg_hdr.msg_iovlen = 1;
                aMsg[nBatch].msg_hdr.msg_name = const_cast<sockaddr_in*>(&aDest[nAt]);
                aMsg[nBatch].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                ++nBatch;
            }
        }
        for (int nDone = 0; nDone < nBatch;) {  // each round sends or skips at least one
            const int r =
                sendmmsg(fd, aMsg + nDone, static_cast<unsigned>(nBatch - nDone), MSG_NOSIGNAL);
            nSent += r > 0 ? r : 0;
            // When sendmmsg fails outright, the first unsent message is skipped and the rest are
            // tried again.
            nDone += r > 0 ? r : 1;
        }
    }
    return nSent;
}

bool CUdpSocket::ReportSealFailures(uint32_t nNowMs) {
    std::shared_lock<std::shared_mutex> lock(m_lockSocket);
    // Due is checked first, so the failure counters are not taken or cleared before a report is
    // allowed.
    if (!m_pLinks || !m_failureReports.Due(nNowMs)) {
        return false;
    }
    const SSealFailures failures = m_pLinks->TakeFailures();
    // Both counters are read and reset together; what they held goes into this one line.
    const uint32_t nPlain = m_nPlainDropped.exchange(0);
    if (failures.Total() == 0 && nPlain == 0) {
        return false;  // nothing to report: the next failure may be reported at once
    }
    // The rate limit starts only when a line is actually written.
    m_failureReports.Take(nNowMs);
    char szLine[400];
    const int n = FormatSealFailures(failures, szLine, sizeof szLine);
    in_addr addr{};
    addr.s_addr = m_nLastFailedAddr.load();
    // When inet_ntop fails, the address stays as "?".
    char szAddr[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr, szAddr, sizeof szAddr);
    // The address and count are appended after the failure summary that FormatSealFailures wrote
    // into szLine.
    std::snprintf(szLine + n, sizeof szLine - static_cast<size_t>(n),
                  "; not sealed %u; latest from %s:%u", nPlain, szAddr,
                  static_cast<unsigned>(m_nLastFailedPort.load()));
    DebugLog(szLine);  // no directives: the text holds digits, dots and words only
    return true;
}

int CUdpSocket::SendToMany(int nType, const void* pPayload, int nLength, const sockaddr_in* aDest,
                           int nCount) {
    if (nLength < 0 || static_cast<size_t>(nLength) > MAX_PAYLOAD_SIZE ||
        (pPayload == nullptr && nLength != 0) || nCount < 0 || (aDest == nullptr && nCount != 0)) {
        return -1;
    }
    if (IsSecure()) {  // sealed for each destination with its own keys
        return SendSealedToMany(nType, pPayload, nLength, aDest, nCount);
    }
    uint8_t abHeader[PACKET_HEADER_SIZE];
    // In plain mode the header is built once and shared by every destination's message.
    WritePacketHeader(abHeader, m_nSecureCode.load(), nType, static_cast<size_t>(nLength));
    iovec aVec[2] = {{abHeader, sizeof abHeader},
                     {const_cast<void*>(pPayload), static_cast<size_t>(nLength)}};
    return SendVecToMany(aVec, nLength > 0 ? 2 : 1, aDest, nCount);
}

int CUdpSocket::SendRawToMany(const void* pDatagram, int nBytes, const sockaddr_in* aDest,
                              int nCount) {
    // The limit is one full packet: the largest payload plus its header.
    if (pDatagram == nullptr || nBytes <= 0 ||
        static_cast<size_t>(nBytes) > MAX_PAYLOAD_SIZE + PACKET_HEADER_SIZE || nCount < 0 ||
        (aDest == nullptr && nCount != 0)) {
        return -1;
    }
    iovec vec = {const_cast<void*>(pDatagram), static_cast<size_t>(nBytes)};
    return SendVecToMany(&vec, 1, aDest, nCount);
}

int CUdpSocket::SendVecToMany(iovec* aVec, int nVec, const sockaddr_in* aDest, int nCount) {
    // Every message shares the one gathered datagram; only the address differs.
    mmsghdr aMsg[MAX_BATCH_DESTINATIONS];
    // Every message is prepared before the lock is taken; only msg_name changes from batch to
    // batch.
    std::memset(aMsg, 0, sizeof aMsg);
    for (mmsghdr& m : aMsg) {
        m.msg_hdr.msg_iov = aVec;
        m.msg_hdr.msg_iovlen = static_cast<size_t>(nVec);
        m.msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    std::shared_lock<std::shared_mutex> lock(m_lockSocket);
    const int fd = m_socket.load();
    if (fd < 0) {
        return -1;
    }
    int nSent = 0;
    int nAt = 0;
    while (nAt < nCount) {  // each round sends or skips at least one destination
        const int nBatch =
            nCount - nAt < MAX_BATCH_DESTINATIONS ? nCount - nAt : MAX_BATCH_DESTINATIONS;
        for (int i = 0; i < nBatch; ++i) {
            aMsg[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&aDest[nAt + i]);
        }
        const int r = sendmmsg(fd, aMsg, static_cast<unsigned>(nBatch), MSG_NOSIGNAL);
        if (r > 0) {
            nSent += r;
            nAt += r;
        } else {
            ++nAt;  // the first of the batch failed: skip it, as a single send would
        }
    }
    return nSent;
}

// The base class discards every packet; a derived class overrides this to handle them.
void CUdpSocket::OnReceive(int, const uint8_t*, int, const sockaddr_in&) {}

void CUdpSocket::SocketCallback(CMessageQueue* pQueue) {
    RaiseThreadPriority();
    NameThisThread("udp socket");
    DebugLog("CUdpSocket::SocketCallback() Start");
    // On failure OpenSocket has already set Failed, so WaitUntilBound returns 0 and Stop still
    // joins the finished thread.
    if (!OpenSocket()) {
        return;
    }
    DebugLog("CUdpSocket::MessageLoop Start");
    MessageLoop(pQueue);
    CloseSocket();
    DebugLog("CUdpSocket::SocketCallback() End");
}

bool CUdpSocket::OpenSocket() {
    // SOCK_CLOEXEC keeps the socket from being inherited across exec.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DebugLog("error on socket();");
        SetState(EState::Failed);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(m_nBindPort));
    // With port 0 the kernel picks a free port, which getsockname then reads back.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // errno is saved before logging and close can change it.
        const int nError = errno;
        DebugLog("CUdpSocket::Callback bind()に失敗.");
        close(fd);
        OnBindFailed(nError);
        SetState(EState::Failed);
        return false;
    }
    socklen_t nLen = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &nLen);
    // The fd is published before Running, so a caller that has seen Running can already send.
    m_socket.store(fd);
    SetState(EState::Running, ntohs(local.sin_port));
    return true;
}

void CUdpSocket::CloseSocket() {
    std::unique_lock<std::shared_mutex> lock(m_lockSocket);
    // The exclusive lock waits for every send in progress; exchanging in -1 makes later sends fail
    // instead of using a closed fd.
    const int fd = m_socket.exchange(-1);
    if (fd >= 0) {
        close(fd);
    }
}

void CUdpSocket::MessageLoop(CMessageQueue* pQueue) {
    pollfd aPoll[2] = {{m_socket.load(), POLLIN, 0}, {pQueue->WakeFd(), POLLIN, 0}};
    for (;;) {
        // An interrupted poll is retried; any other poll error ends the loop, and the socket is
        // then closed.
        if (poll(aPoll, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (aPoll[1].revents != 0) {
            SMessage msg;
            // Queued messages are read and discarded; only the quit flag matters to this loop.
            while (pQueue->Peek(msg)) {
            }
            // The queue is checked before the socket, so a quit takes effect even under a steady
            // stream of datagrams.
            if (pQueue->IsQuitPosted()) {
                return;
            }
        }
        if (aPoll[0].revents != 0) {
            // One datagram per wake-up; datagrams still waiting keep the socket readable and wake
            // poll again.
            ReceiveOne();
        }
    }
}

void CUdpSocket::ReceiveOne() {
    sockaddr_in from{};
    socklen_t nFromLen = sizeof from;
    // MSG_DONTWAIT means a readiness with no datagram behind it cannot block the thread away from
    // its quit queue.
    ssize_t n = recvfrom(m_socket.load(), m_abRecvBuf.get(), RECV_BUFFER_SIZE, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &nFromLen);
    if (n <= 0) {
        return;  // nothing, or an error report of an earlier send
    }
    if (TapTakes(static_cast<size_t>(n), from)) {
        return;  // not a packet of ours: neither opened nor counted as a failure
    }
    SPacketView packet;
    if (m_bSecure.load()) {
        // In secure mode the datagram must open with the sender's keys; otherwise it is dropped.
        if (!OpenSealed(static_cast<size_t>(n), from, packet)) {
            return;
        }
    } else if (!ParsePacket(m_abRecvBuf.get(), static_cast<size_t>(n), packet) ||
               packet.nSecureCode != m_nSecureCode.load()) {
        return;
    }
    OnReceive(packet.nType, packet.pPayload, packet.nLength, from);
}

void CUdpSocket::SetDatagramTap(IDatagramTap* pTap) {
    std::lock_guard<std::mutex> guard(m_lockTap);
    m_pTap.store(pTap);
}

bool CUdpSocket::TapTakes(size_t nReceived, const sockaddr_in& from) {
    // The relaxed check spares every datagram the mutex while no tap is installed.
    if (m_pTap.load(std::memory_order_relaxed) == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lockTap);
    // The tap is read again under the lock, because it may have been removed since the first
    // check.
    IDatagramTap* pTap = m_pTap.load();
    return pTap != nullptr && pTap->TakeDatagram(m_abRecvBuf.get(), nReceived, from);
}

bool CUdpSocket::OpenSealed(size_t nReceived, const sockaddr_in& from, SPacketView& packet) {
    std::shared_lock<std::shared_mutex> lock(m_lockSocket);
    if (!m_pLinks) {
        return false;  // secure mode was switched off this instant: this one is dropped too
    }
    SUnsealed inner;
    uint8_t abReply[CLinkTable::kReplyRoom];
    size_t nReply = 0;
    // Receive can also produce a handshake reply, which goes back to the sender whatever the
    // result is.
    const int nResult = m_pLinks->Receive(m_abRecvBuf.get(), nReceived, from, GetTickCount(), inner,
                                          abReply, &nReply);
    if (nReply > 0) {
        const int fd = m_socket.load();
        if (fd >= 0) {
            SendBytes(fd, abReply, nReply, from);  // never larger than what asked for it
        }
    }
    if (nResult == SEAL_OK) {
        // The packet reports the link table's secure code, so OnReceive sees an opened packet the
        // same way as a plain one.
        packet.nSecureCode = m_pLinks->SecureCode();
        packet.nType = inner.nType;
        packet.pPayload = inner.pPayload;
        packet.nLength = inner.nLength;
        return true;
    }
    if (nResult == SEAL_ERR_FOREIGN || nReply > 0 || nResult == SEAL_ERR_MALFORMED) {
        return false;  // another group's, a handshake answered, or not a packet at all
    }
    // An unsealed datagram counts as plain only when it parses and is not one of the link
    // handshake types.
    if (nResult == SEAL_ERR_NOT_SEALED) {
        SPacketView plain;
        if (!ParsePacket(m_abRecvBuf.get(), nReceived, plain) ||
            (plain.nType >= PKT_LINK_INIT && plain.nType <= PKT_LINK_DATA)) {
            return false;  // a handshake step taken, or one not for us: nothing to report
        }
        m_nPlainDropped.fetch_add(1, std::memory_order_relaxed);  // a peer without secure mode
    }
    // Every failure that was not dropped earlier is recorded as the latest failed sender for
    // ReportSealFailures.
    m_nLastFailedAddr.store(from.sin_addr.s_addr, std::memory_order_relaxed);
    m_nLastFailedPort.store(ntohs(from.sin_port), std::memory_order_relaxed);
    return false;
}
