#pragma once
// The one UDP endpoint of the program and its socket thread.
//
// Start() binds a fresh socket on the socket thread, whose poll() loop waits on the socket and
// on the thread's message queue; every datagram that carries the secure code reaches the
// virtual OnReceive on that thread, one at a time, in arrival order.
//
// Secure mode: once a passphrase key is set (SetSecureKey), every address we talk to gets link
// session keys of its own through a handshake (CLinkTable, SecureLink.h): a datagram for an
// address is sealed with its keys, and only data datagrams that open with the keys of the
// address they came from reach OnReceive, with their inner type and payload. Until an address's
// handshake is done, datagrams for it are not sent (the handshake is started instead); what does
// not open is dropped without a word, so a party without the passphrase gets nothing back, and
// a handshake reply is never larger than what asked for it. ReportSealFailures writes at most
// one summary a minute to the log.
//
// Thread rules: Start, Stop, PostQuit and SetSecureKey on the GUI thread; ReportSealFailures on
// one thread only (the session clock's).
// Send, SendRaw, FrameDatagram, SetRemote*, GetRemoteAddress, IsSecure and the secure code from
// any thread. A derived class calls Stop() in its destructor so that
// the thread never calls into a half-destroyed object.

#include <netinet/in.h>
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "CLinkTable.h"
#include "MessageQueue.h"
#include "RateLimit.h"

// Takes datagrams that are not in the packet format before the socket's own checks (answers to
// STUN requests sent from this socket). Socket thread.
class IDatagramTap {
public:
    virtual ~IDatagramTap() = default;
    // True when the datagram was taken: it then goes no further.
    virtual bool TakeDatagram(const uint8_t* pData, size_t nSize, const sockaddr_in& from) = 0;
};

class CUdpSocket {
public:
    CUdpSocket();
    virtual ~CUdpSocket();
    CUdpSocket(const CUdpSocket&) = delete;
    CUdpSocket& operator=(const CUdpSocket&) = delete;

    void SetSecureCode(uint32_t nCode) { m_nSecureCode.store(nCode); }
    uint32_t GetSecureCode() const { return m_nSecureCode.load(); }

    // Dotted decimal first, then a name lookup; 0 when the text cannot be resolved.
    // The result is in network byte order.
    static uint32_t Resolve(const char* pszHost);
    // Sets the remote address (stored even when it is 0) and returns the resolved address. This
    // is the configured address: it is also kept as GetConfiguredRemote.
    uint32_t SetRemote(const char* pszHost, int nPort);
    // Sets the remote address learned from the network; the configured one stays as it was.
    void SetRemoteAddress(const sockaddr_in& addr);
    sockaddr_in GetRemoteAddress() const;
    // The address last given to SetRemote (what the settings name), never one learned from a
    // datagram. Family AF_INET, address 0 until SetRemote was called.
    sockaddr_in GetConfiguredRemote() const;

    // Stops the running thread (its socket closed), then starts a new one binding nPort
    // (0: any port).
    void Start(int nPort);
    // Asks the socket thread to end and joins it.
    void Stop();
    // Asks the socket thread to end without waiting.
    void PostQuit();

    // Sends one datagram of header + payload to pDest, or to the remote address when pDest is
    // null. Returns the bytes sent, 0 in secure mode while the address's handshake is not done,
    // or -1. pPayload may be null when nLength is 0.
    int Send(int nType, const void* pPayload, int nLength, const sockaddr_in* pDest = nullptr);
    // Sends the same datagram of header + payload to each of the nCount addresses in aDest, in
    // order: the header is built once and a batch of up to MAX_BATCH_DESTINATIONS goes out in
    // one system call (in secure mode sealed for each destination with its keys; one without
    // keys yet is skipped). A destination that fails is skipped. Returns the datagrams sent, or -1.
    int SendToMany(int nType, const void* pPayload, int nLength, const sockaddr_in* aDest,
                   int nCount);
    // The same for a datagram already framed (and sealed) by the caller: its nBytes go out as
    // they are, so a relayed block is framed once for the whole roster.
    int SendRawToMany(const void* pDatagram, int nBytes, const sockaddr_in* aDest, int nCount);
    static constexpr int MAX_BATCH_DESTINATIONS = 16;

    // Frames a packet into pOut (nOutSize bytes) for sending the same bytes to several
    // addresses with SendRaw: header and payload. Returns the datagram size, or -1 (also in
    // secure mode, where no two addresses share keys). pPayload may be null when nLength is 0.
    int FrameDatagram(int nType, const void* pPayload, int nLength, uint8_t* pOut, size_t nOutSize);
    // Sends nBytes already framed (FrameDatagram) to dest. Returns the bytes sent or -1.
    int SendRaw(const uint8_t* pDatagram, size_t nBytes, const sockaddr_in& dest);

    // Secure mode on (a passphrase key) or off (null). Every link starts afresh: the old keys are
    // wiped once no send or receive can be using them. A key also sets the secure code to the one
    // it was salted with.
    void SetSecureKey(const SSecureKey* pKey);
    // Addresses with working session keys (secure mode), for tests and the log.
    int SecureLinks() const;
    bool IsSecure() const { return m_bSecure.load(); }
    // At most once a minute: one log line on the datagrams that failed to open since the last
    // one, with the address of the latest. nNowMs: a millisecond tick. Returns true when logged.
    bool ReportSealFailures(uint32_t nNowMs);

    // Installs (or, with null, removes) the one datagram tap; once this returns, a removed tap
    // is not called any more. Any thread but the socket thread.
    void SetDatagramTap(IDatagramTap* pTap);

    // Waits until the thread started by Start() has bound its socket or given up; returns the
    // bound local port, or 0 when binding failed. For callers that need the chosen port.
    int WaitUntilBound(int nTimeoutMs = 5000);

protected:
    // Socket thread. pPayload points into the receive buffer, valid until the call returns;
    // nLength never exceeds the bytes received.
    virtual void OnReceive(int nType, const uint8_t* pPayload, int nLength,
                           const sockaddr_in& from);
    // Socket thread: binding the local port failed with errno nError. The transport only logs;
    // what the user sees is the derived class's business.
    virtual void OnBindFailed(int nError) { (void)nError; }
    // The local port the socket thread binds (0: any). For the derived class's messages.
    int BindPort() const { return m_nBindPort; }

private:
    enum class EState { Idle, Starting, Running, Failed };

    void SocketCallback(CMessageQueue* pQueue);
    bool OpenSocket();
    void MessageLoop(CMessageQueue* pQueue);
    void ReceiveOne();
    void CloseSocket();
    void SetState(EState eState, int nPort = 0);
    // Offers the received datagram to the tap; true when taken.
    bool TapTakes(size_t nReceived, const sockaddr_in& from);
    // Opens a sealed datagram in the receive buffer, answering a handshake; false when it must
    // be dropped.
    bool OpenSealed(size_t nReceived, const sockaddr_in& from, SPacketView& packet);
    // Seals for dest and sends it, with a handshake initiation first when one is due. Returns the
    // bytes sent, 0 while dest has no keys, or -1. Caller holds m_lockSocket; links installed.
    int SendSealed(int fd, int nType, const void* pPayload, int nLength, const sockaddr_in& dest);
    int SendSealedToMany(int nType, const void* pPayload, int nLength, const sockaddr_in* aDest,
                         int nCount);
    // One datagram gathered from aVec, to every address of aDest.
    int SendVecToMany(iovec* aVec, int nVec, const sockaddr_in* aDest, int nCount);

    std::thread m_hThread;                    // the socket thread; not joinable when none runs
    std::unique_ptr<CMessageQueue> m_pQueue;  // the running thread's queue, target of quit requests
    std::atomic<int> m_socket{-1};
    mutable std::shared_mutex m_lockSocket;  // sends share it; closing the socket takes it whole
    int m_nBindPort = 0;
    std::atomic<uint32_t> m_nSecureCode{0};
    mutable std::mutex m_lockRemote;
    sockaddr_in m_addrRemote{};
    sockaddr_in m_addrConfigured{};
    std::unique_ptr<uint8_t[]> m_abRecvBuf;  // 65536 bytes, reused for every datagram
    std::unique_ptr<CLinkTable> m_pLinks;    // secure mode; replaced under m_lockSocket whole
    std::atomic<bool> m_bSecure{false};
    std::atomic<uint32_t> m_nLastFailedAddr{
        0};  // sender of the latest datagram that failed to open
    std::atomic<uint16_t> m_nLastFailedPort{0};
    std::atomic<uint32_t> m_nPlainDropped{0};  // unsealed datagrams with our code, secure mode on
    CRateLimit m_failureReports;               // ReportSealFailures' thread only

    std::mutex m_lockTap;  // held while the tap runs, so removing it waits for that call
    std::atomic<IDatagramTap*> m_pTap{nullptr};

    std::mutex m_lockState;
    std::condition_variable m_cvState;
    EState m_eState = EState::Idle;
    int m_nBoundPort = 0;
};
