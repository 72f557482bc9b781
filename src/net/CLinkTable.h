#pragma once
// Secure mode's links: one entry per remote address, each with the session keys of the link
// handshake (SecureLink.h) run with that address. A datagram for an address is sealed with that
// address's keys only; a received one is opened only with the keys of the address it came from,
// so a datagram accepted by one receiver opens nowhere else, and nothing of an earlier run opens
// at all (its keys died with it).
//
// Who starts: the first send to an address with no usable session writes a handshake initiation
// for the caller to send (the datagram itself is not sent: the protocol's hellos are repeated
// anyway). The same happens when the session is due for a rekey (the side that started it rekeys
// on time, the other side somewhat later as a fallback), and when we keep sending without hearing
// anything back (the other end restarted and lost its keys).
//
// No gaps at a rekey: a link keeps its last kSessions sessions, the newest confirmed one seals,
// and any of them opens datagrams still in flight. A responder's new session stays pending, and
// the link's older sessions keep working, until the initiator's first datagram opens with it: a
// replayed initiation can neither complete nor push a working session aside. Initiations carry a
// growing stamp, and while a link works, one not newer than the link's last is refused.
//
// Bounds: kMaxLinks entries. An address is taken in only into a free entry or one with no
// confirmed session, so a flood of initiations cannot evict an established link. Under load
// (more than kInitiationsBeforeCookie initiations a second) an initiation must carry the cookie
// of its source address; without one it gets the cookie (28 bytes) instead of a response. No
// reply to an unauthenticated datagram is larger than that datagram.
//
// Thread rules: every method locks the table; Seal from any thread, Receive on the socket thread.
// Nothing allocates after construction.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "CAddressCookie.h"
#include "SealResult.h"
#include "SecureKey.h"
#include "SecureLink.h"

class CLinkTable {
public:
    static constexpr int kMaxLinks = 24;  // 16 clients of a server and room for newcomers
    static constexpr int kSessions = 4;   // per link: the sealing one, older ones, one pending
    static constexpr uint32_t kRetryMs = 2000;    // an unanswered initiation is sent again
    static constexpr uint32_t kUnheardMs = 6000;  // sending this long unheard: a new handshake
    static constexpr uint32_t kResponderRekeyMs = CLinkSession::kRekeyAfterMs + 30000;
    static constexpr uint32_t kInitiationsBeforeCookie = 16;  // a second
    static constexpr uint32_t kInitiationsMax = 256;          // a second, cookie or not
    static constexpr size_t kReplyRoom = PACKET_HEADER_SIZE + LINK_INIT_WITH_COOKIE_PAYLOAD;

    explicit CLinkTable(const SSecureKey& key);
    ~CLinkTable();
    CLinkTable(const CLinkTable&) = delete;
    CLinkTable& operator=(const CLinkTable&) = delete;

    uint32_t SecureCode() const { return m_nSecureCode; }

    // Seals a packet for dest into pOut. Returns the datagram size, 0 when dest has no usable
    // session yet, or -1 (bad arguments, table full). When a handshake is due, an initiation
    // of *pInitBytes bytes (else 0) is written to abInit, to be sent to dest before the datagram.
    int Seal(const sockaddr_in& dest, int nType, const void* pPayload, int nLength, uint8_t* pOut,
             size_t nOutSize, uint32_t nNowMs, uint8_t (&abInit)[kReplyRoom], size_t* pInitBytes);

    // Takes a received datagram (opened in place). Returns SEAL_OK with out set when it carries
    // a packet for the session layer, or a SEAL_ERR_ value. When *pReplyBytes is not 0 on
    // return, abReply holds a handshake reply to send back to from.
    int Receive(uint8_t* pDatagram, size_t nBytes, const sockaddr_in& from, uint32_t nNowMs,
                SUnsealed& out, uint8_t (&abReply)[kReplyRoom], size_t* pReplyBytes);

    // The drops since the last take, reset to zero.
    SSealFailures TakeFailures();
    // Addresses holding a confirmed session that is not yet expired (for tests and the log).
    int EstablishedLinks(uint32_t nNowMs);

private:
    enum class ESlot { Empty, Pending, Confirmed };
    struct SSlot {
        std::optional<CLinkSession> session;
        ESlot eState = ESlot::Empty;
        bool bInitiated = false;  // we started the handshake that made it
    };
    struct SLink {
        bool bInUse = false;
        sockaddr_in addr{};
        SSlot aSlots[kSessions];
        int iCurrent = -1;  // the confirmed slot that seals; -1: none
        CLinkInitiator initiator;
        uint32_t nInitSentMs = 0;
        bool bCookieUsed = false;  // this initiation was already sent again with a cookie
        uint8_t abCookie[LINK_COOKIE_SIZE] = {};
        bool bHasCookie = false;
        uint32_t nLastHeardMs = 0;  // the latest datagram that opened, or the link's start
        uint32_t nLastUsedMs = 0;
        uint64_t nLastStamp = 0;  // of the latest initiation taken from this address
    };

    SLink* Find(const sockaddr_in& addr);
    // A free entry for addr, or one without a confirmed usable session (the least recently used).
    SLink* Claim(const sockaddr_in& addr, uint32_t nNowMs);
    bool Established(SLink& link, uint32_t nNowMs) const;
    CLinkSession* Current(SLink& link, uint32_t nNowMs);
    bool HandshakeDue(SLink& link, uint32_t nNowMs);
    size_t Initiate(SLink& link, uint32_t nNowMs, uint8_t* pOut);
    // The slot a new session goes into: an empty one, else the oldest that is not current.
    SSlot& FreeSlot(SLink& link, bool bPending);
    void Confirm(SLink& link, int iSlot);
    // Counts an initiation; true when this second's count calls for cookies.
    bool UnderLoad(uint32_t nNowMs);

    int OnInitiation(const uint8_t* pDatagram, size_t nBytes, const sockaddr_in& from,
                     uint32_t nNowMs, uint8_t* pReply, size_t* pReplyBytes);
    int OnResponse(const uint8_t* pDatagram, size_t nBytes, const sockaddr_in& from,
                   uint32_t nNowMs);
    int OnCookie(const uint8_t* pDatagram, size_t nBytes, const sockaddr_in& from, uint32_t nNowMs,
                 uint8_t* pReply, size_t* pReplyBytes);
    int OnData(uint8_t* pDatagram, size_t nBytes, const sockaddr_in& from, uint32_t nNowMs,
               SUnsealed& out);
    int Drop(int nResult);

    std::mutex m_lock;
    SSecureKey m_key;
    uint32_t m_nSecureCode = 0;
    CAddressCookie m_cookie;
    SLink m_aLinks[kMaxLinks];
    uint64_t m_nLastStampSent = 0;
    uint32_t m_nLoadWindowMs = 0;
    uint32_t m_nInitiationsInWindow = 0;
    SSealFailures m_failures;
};
