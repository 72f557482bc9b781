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

CUdpSocket::CUdpSocket() : m_abRecvBuf(new uint8_t[RECV_BUFFER_SIZE]) {
    m_addrRemote.sin_family = AF_INET;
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
    uint32_t nAddr = reinterpret_cast<const sockaddr_in*>(pResult->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(pResult);
    return nAddr;
}

uint32_t CUdpSocket::SetRemote(const char* pszHost, int nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = Resolve(pszHost);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    SetRemoteAddress(addr);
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

void CUdpSocket::Start(int nPort) {
    Stop();
    m_nBindPort = nPort;
    SetState(EState::Starting);
    m_pQueue = std::make_unique<CMessageQueue>(16);
    m_hThread = std::thread(&CUdpSocket::SocketCallback, this, m_pQueue.get());
}

void CUdpSocket::Stop() {
    if (m_hThread.joinable()) {
        m_pQueue->PostQuit();
        m_hThread.join();
    }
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
    return m_eState == EState::Running ? m_nBoundPort : 0;
}

void CUdpSocket::SetState(EState eState, int nPort) {
    {
        std::lock_guard<std::mutex> guard(m_lockState);
        m_eState = eState;
        m_nBoundPort = nPort;
    }
    m_cvState.notify_all();
}

int CUdpSocket::Send(int nType, const void* pPayload, int nLength, const sockaddr_in* pDest) {
    if (nLength < 0 || static_cast<size_t>(nLength) > MAX_PAYLOAD_SIZE ||
        (pPayload == nullptr && nLength != 0)) {
        return -1;
    }
    uint8_t abHeader[PACKET_HEADER_SIZE];
    WritePacketHeader(abHeader, m_nSecureCode.load(), nType, static_cast<size_t>(nLength));
    const sockaddr_in dest = pDest ? *pDest : GetRemoteAddress();

    // Header and payload go out as one datagram without being copied together.
    iovec aVec[2] = {{abHeader, sizeof abHeader},
                     {const_cast<void*>(pPayload), static_cast<size_t>(nLength)}};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&dest);
    msg.msg_namelen = sizeof dest;
    msg.msg_iov = aVec;
    msg.msg_iovlen = nLength > 0 ? 2 : 1;

    std::shared_lock<std::shared_mutex> lock(m_lockSocket);
    const int fd = m_socket.load();
    if (fd < 0) {
        return -1;
    }
    return static_cast<int>(sendmsg(fd, &msg, MSG_NOSIGNAL));
}

int CUdpSocket::SendToMany(int nType, const void* pPayload, int nLength, const sockaddr_in* aDest,
                           int nCount) {
    if (nLength < 0 || static_cast<size_t>(nLength) > MAX_PAYLOAD_SIZE ||
        (pPayload == nullptr && nLength != 0) || nCount < 0 || (aDest == nullptr && nCount != 0)) {
        return -1;
    }
    uint8_t abHeader[PACKET_HEADER_SIZE];
    WritePacketHeader(abHeader, m_nSecureCode.load(), nType, static_cast<size_t>(nLength));
    iovec aVec[2] = {{abHeader, sizeof abHeader},
                     {const_cast<void*>(pPayload), static_cast<size_t>(nLength)}};
    return SendVecToMany(aVec, nLength > 0 ? 2 : 1, aDest, nCount);
}

int CUdpSocket::SendRawToMany(const void* pDatagram, int nBytes, const sockaddr_in* aDest,
                              int nCount) {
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

void CUdpSocket::OnReceive(int, const uint8_t*, int, const sockaddr_in&) {}

void CUdpSocket::SocketCallback(CMessageQueue* pQueue) {
    RaiseThreadPriority();
    NameThisThread("udp socket");
    DebugLog("CUdpSocket::SocketCallback() Start");
    if (!OpenSocket()) {
        return;
    }
    DebugLog("CUdpSocket::MessageLoop Start");
    MessageLoop(pQueue);
    CloseSocket();
    DebugLog("CUdpSocket::SocketCallback() End");
}

bool CUdpSocket::OpenSocket() {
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
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int nError = errno;
        DebugLog("CUdpSocket::Callback bind()に失敗.");
        close(fd);
        OnBindFailed(nError);
        SetState(EState::Failed);
        return false;
    }
    socklen_t nLen = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &nLen);
    m_socket.store(fd);
    SetState(EState::Running, ntohs(local.sin_port));
    return true;
}

void CUdpSocket::CloseSocket() {
    std::unique_lock<std::shared_mutex> lock(m_lockSocket);
    const int fd = m_socket.exchange(-1);
    if (fd >= 0) {
        close(fd);
    }
}

void CUdpSocket::MessageLoop(CMessageQueue* pQueue) {
    pollfd aPoll[2] = {{m_socket.load(), POLLIN, 0}, {pQueue->WakeFd(), POLLIN, 0}};
    for (;;) {
        if (poll(aPoll, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (aPoll[1].revents != 0) {
            SMessage msg;
            while (pQueue->Peek(msg)) {
            }
            if (pQueue->IsQuitPosted()) {
                return;
            }
        }
        if (aPoll[0].revents != 0) {
            ReceiveOne();
        }
    }
}

void CUdpSocket::ReceiveOne() {
    sockaddr_in from{};
    socklen_t nFromLen = sizeof from;
    ssize_t n = recvfrom(m_socket.load(), m_abRecvBuf.get(), RECV_BUFFER_SIZE, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &nFromLen);
    if (n <= 0) {
        return;  // nothing, or an error report of an earlier send
    }
    SPacketView packet;
    if (!ParsePacket(m_abRecvBuf.get(), static_cast<size_t>(n), packet) ||
        packet.nSecureCode != m_nSecureCode.load()) {
        return;
    }
    OnReceive(packet.nType, packet.pPayload, packet.nLength, from);
}
