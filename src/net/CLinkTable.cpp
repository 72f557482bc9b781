/*
 * Keeps a fixed array of per-address links, each with four session slots, and runs the link
 * handshake through them under one mutex. Seal finds or claims the destination's entry, writes an
 * initiation when HandshakeDue asks for one, and seals with the current confirmed session. Receive
 * parses the datagram, checks the secure code and passes initiations, responses, cookies and data
 * to the On* handlers. A slot made by OnInitiation stays pending until OnData opens a datagram
 * with it, while OnResponse confirms its new slot at once. Drop tallies rejections, which
 * TakeFailures hands out and resets.
 */
#include "CLinkTable.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "Packet.h"

namespace {

// Only address and port are compared, both in network order, so no byte-order conversion is
// needed.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Microseconds of the wall clock: initiations of a later run carry larger stamps, as long as the
// clock is not set back.
uint64_t WallClockMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

CLinkTable::CLinkTable(const SSecureKey& key) : m_key(key), m_nSecureCode(key.nSecureCode) {}

CLinkTable::~CLinkTable() {
    WipeSecureKey(m_key);
}

CLinkTable::SLink* CLinkTable::Find(const sockaddr_in& addr) {
    for (SLink& link : m_aLinks) {
        if (link.bInUse && SameAddress(link.addr, addr)) {
            return &link;
        }
    }
    return nullptr;
}

// A free entry found in the scan is taken at once; otherwise the unestablished entry idle the
// longest is taken, using unsigned differences so a wrapped tick still compares right.
CLinkTable::SLink* CLinkTable::Claim(const sockaddr_in& addr, uint32_t nNowMs) {
    SLink* pTaken = nullptr;
    for (SLink& link : m_aLinks) {
        if (!link.bInUse) {
            pTaken = &link;
            break;
        }
        if (!Established(link, nNowMs) &&
            (pTaken == nullptr || nNowMs - link.nLastUsedMs > nNowMs - pTaken->nLastUsedMs)) {
            pTaken = &link;
        }
    }
    if (pTaken == nullptr) {
        return nullptr;  // every entry holds a working link: none is pushed aside
    }
    // Ending and restarting the entry's lifetime in place resets every field and slot to its
    // defaults without allocating.
    std::destroy_at(pTaken);  // sessions and a waiting handshake wipe their keys
    std::construct_at(pTaken);
    pTaken->bInUse = true;
    pTaken->addr = addr;
    pTaken->nLastHeardMs = nNowMs;
    pTaken->nLastUsedMs = nNowMs;
    return pTaken;
}

bool CLinkTable::Established(SLink& link, uint32_t nNowMs) const {
    return link.iCurrent >= 0 && link.aSlots[link.iCurrent].session &&
           !link.aSlots[link.iCurrent].session->Expired(nNowMs);
}

CLinkSession* CLinkTable::Current(SLink& link, uint32_t nNowMs) {
    return Established(link, nNowMs) ? &*link.aSlots[link.iCurrent].session : nullptr;
}

bool CLinkTable::HandshakeDue(SLink& link, uint32_t nNowMs) {
    const CLinkSession* pSession = Current(link, nNowMs);
    bool bDue = pSession == nullptr;
    if (!bDue) {
        // The age test below spares a session younger than kUnheardMs, so a fresh session is not
        // replaced before the peer has had time to answer.
        const uint32_t nAge = nNowMs - pSession->CreatedMs();
        if (pSession->NeedsRekey(nNowMs)) {
            // The side that started the session rekeys on time; the other one only when that
            // side failed to, or when the datagram count (not the age) calls for it.
            bDue = link.aSlots[link.iCurrent].bInitiated || nAge >= kResponderRekeyMs ||
                   nAge < CLinkSession::kRekeyAfterMs;
        }
        // Sending on without hearing back: the other end may have lost its keys (a restart).
        bDue = bDue || (nNowMs - link.nLastHeardMs >= kUnheardMs && nAge >= kUnheardMs);
    }
    // Example: a pending initiation sent at 10000 ms keeps this false until 12000 ms, however due
    // a handshake is.
    return bDue && (!link.initiator.Pending() || nNowMs - link.nInitSentMs >= kRetryMs);
}

size_t CLinkTable::Initiate(SLink& link, uint32_t nNowMs, uint8_t* pOut) {
    // Stamps strictly grow within a run: if the wall clock repeats or steps back, the previous
    // stamp plus one is used.
    m_nLastStampSent = std::max(WallClockMicroseconds(), m_nLastStampSent + 1);
    const int n = link.initiator.Initiate(m_key, 0, link.bHasCookie ? link.abCookie : nullptr, pOut,
                                          kReplyRoom, m_nLastStampSent);
    link.nInitSentMs = nNowMs;
    // A fresh initiation may again be answered with one cookie.
    link.bCookieUsed = false;
    // A failed write yields 0, so the caller sends nothing.
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// With bPending, an existing pending slot is returned even when an empty slot comes before it.
CLinkTable::SSlot& CLinkTable::FreeSlot(SLink& link, bool bPending) {
    int iBest = -1;
    for (int i = 0; i < kSessions; ++i) {
        const SSlot& slot = link.aSlots[i];
        if (bPending && slot.eState == ESlot::Pending) {
            return link.aSlots[i];  // one pending session per link: the newer one replaces it
        }
        if (slot.eState == ESlot::Empty && iBest < 0) {
            iBest = i;
        }
    }
    if (iBest >= 0) {
        return link.aSlots[iBest];
    }
    // The oldest confirmed session that does not seal; a pending one only when there is none.
    for (int i = 0; i < kSessions; ++i) {
        const SSlot& slot = link.aSlots[i];
        if (i == link.iCurrent) {
            continue;
        }
        const bool bBetter =
            iBest < 0 ||
            (slot.eState == ESlot::Confirmed && link.aSlots[iBest].eState == ESlot::Pending) ||
            (slot.eState == link.aSlots[iBest].eState &&
             static_cast<int32_t>(slot.session->CreatedMs() -
                                  link.aSlots[iBest].session->CreatedMs()) < 0);
        if (bBetter) {
            iBest = i;
        }
    }
    return link.aSlots[iBest];
}

void CLinkTable::Confirm(SLink& link, int iSlot) {
    // The previous current slot stays confirmed and keeps opening in-flight datagrams until
    // FreeSlot reuses it.
    link.aSlots[iSlot].eState = ESlot::Confirmed;
    link.iCurrent = iSlot;
}

int CLinkTable::Seal(const sockaddr_in& dest, int nType, const void* pPayload, int nLength,
                     uint8_t* pOut, size_t nOutSize, uint32_t nNowMs, uint8_t (&abInit)[kReplyRoom],
                     size_t* pInitBytes) {
    *pInitBytes = 0;
    std::lock_guard<std::mutex> guard(m_lock);
    SLink* pLink = Find(dest);
    if (pLink == nullptr) {
        pLink = Claim(dest, nNowMs);
        if (pLink == nullptr) {
            return -1;
        }
    }
    // Every send refreshes the entry's idle time, which Claim uses to choose the entry to take
    // over.
    pLink->nLastUsedMs = nNowMs;
    if (HandshakeDue(*pLink, nNowMs)) {
        *pInitBytes = Initiate(*pLink, nNowMs, abInit);
    }
    CLinkSession* pSession = Current(*pLink, nNowMs);
    // Without a usable session nothing is sealed; only the initiation, if any, goes out.
    if (pSession == nullptr) {
        return 0;
    }
    const int n = pSession->Seal(nType, pPayload, nLength, pOut, nOutSize, nNowMs);
    return n < 0 ? -1 : n;
}

int CLinkTable::Receive(uint8_t* pDatagram, size_t nBytes, const sockaddr_in& from, uint32_t nNowMs,
                        SUnsealed& out, uint8_t (&abReply)[kReplyRoom], size_t* pReplyBytes) {
    *pReplyBytes = 0;
    SPacketView view;
    // Parsing and the secure-code test run before the lock is taken, and neither result passes
    // through Drop, so neither is counted.
    if (!ParsePacket(pDatagram, nBytes, view)) {
        return SEAL_ERR_MALFORMED;  // not a packet at all: not counted, as without secure mode
    }
    if (view.nSecureCode != m_nSecureCode) {
        return SEAL_ERR_FOREIGN;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    switch (view.nType) {
        case PKT_LINK_INIT:
            return OnInitiation(pDatagram, nBytes, from, nNowMs, abReply, pReplyBytes);
        case PKT_LINK_RESPONSE:
            return OnResponse(pDatagram, nBytes, from, nNowMs);
        case PKT_LINK_COOKIE:
            return OnCookie(pDatagram, nBytes, from, nNowMs, abReply, pReplyBytes);
        case PKT_LINK_DATA:
            return OnData(pDatagram, nBytes, from, nNowMs, out);
        default:
            return SEAL_ERR_NOT_SEALED;
    }
}

bool CLinkTable::UnderLoad(uint32_t nNowMs) {
    // A window starts at the first initiation after a full second, not on fixed boundaries. The
    // count includes this call, so the 17th initiation in a window returns true.
    if (nNowMs - m_nLoadWindowMs >= 1000) {
        m_nLoadWindowMs = nNowMs;
        m_nInitiationsInWindow = 0;
    }
    ++m_nInitiationsInWindow;
    return m_nInitiationsInWindow > kInitiationsBeforeCookie;
}

int CLinkTable::OnInitiation(const uint8_t* pDatagram, size_t nBytes, const sockaddr_in& from,
                             uint32_t nNowMs, uint8_t* pReply, size_t* pReplyBytes) {
    if (nBytes != PACKET_HEADER_SIZE + LINK_INIT_PAYLOAD &&
        nBytes != PACKET_HEADER_SIZE + LINK_INIT_WITH_COOKIE_PAYLOAD) {
        return Drop(SEAL_ERR_MALFORMED);
    }
    if (UnderLoad(nNowMs)) {
        if (m_nInitiationsInWindow > kInitiationsMax) {
            return SEAL_ERR_NOT_SEALED;  // a flood: not even a cookie
        }
        const uint8_t* pCookie = LinkInitCookie(pDatagram, nBytes);
        // A missing cookie, one older than the previous minute, or one made for another address or
        // port earns a cookie reply instead of a response.
        if (pCookie == nullptr || !m_cookie.Check(from, nNowMs, pCookie)) {
            uint8_t abCookie[CAddressCookie::COOKIE_SIZE];
            m_cookie.Make(from, nNowMs, abCookie);
            const int n =
                WriteLinkCookie(m_nSecureCode, pDatagram, nBytes, abCookie, pReply, kReplyRoom);
            *pReplyBytes = n > 0 ? static_cast<size_t>(n) : 0;
            return SEAL_ERR_NOT_SEALED;
        }
    }
    SLinkKeys keys;
    uint64_t nStamp = 0;
    uint8_t abResponse[kReplyRoom];
    // RespondToLink fills keys, the response and the initiation's stamp; a negative result counts
    // as a bad tag.
    const int nResponse =
        RespondToLink(m_key, pDatagram, nBytes, 0, abResponse, sizeof abResponse, keys, &nStamp);
    if (nResponse < 0) {
        return Drop(SEAL_ERR_BAD_TAG);
    }
    SLink* pLink = Find(from);
    int nResult = SEAL_ERR_NOT_SEALED;
    // An equal stamp is refused too. With a last stamp of 5000, another initiation stamped 5000 is
    // dropped while the link works.
    if (pLink != nullptr && nStamp <= pLink->nLastStamp && Established(*pLink, nNowMs)) {
        // Older than one already taken while that link works. Once it no longer does, any
        // stamp is taken again, so a peer whose clock was set back is not locked out for long
        // (a replayed initiation still cannot be completed by anyone).
        nResult = Drop(SEAL_ERR_REPLAY);
    } else if (pLink == nullptr && (pLink = Claim(from, nNowMs)) == nullptr) {
        nResult = SEAL_ERR_NOT_SEALED;  // full of working links: the initiator tries again
    } else {
        pLink->nLastStamp = nStamp;
        pLink->nLastUsedMs = nNowMs;
        // The new session replaces any earlier pending one and does not become current, so the
        // confirmed sessions keep sealing until OnData confirms it.
        SSlot& slot = FreeSlot(*pLink, true);
        slot.session.reset();
        slot.session.emplace(keys, m_nSecureCode, nNowMs);
        slot.eState = ESlot::Pending;
        slot.bInitiated = false;
        std::memcpy(pReply, abResponse, static_cast<size_t>(nResponse));
        *pReplyBytes = static_cast<size_t>(nResponse);
    }
    sodium_memzero(&keys, sizeof keys);
    return nResult;
}

int CLinkTable::OnResponse(const uint8_t* pDatagram, size_t nBytes, const sockaddr_in& from,
                           uint32_t nNowMs) {
    SLink* pLink = Find(from);
    if (pLink == nullptr || !pLink->initiator.Pending()) {
        return Drop(SEAL_ERR_REPLAY);  // nothing asked from there
    }
    SLinkKeys keys;
    if (!pLink->initiator.Complete(m_key, pDatagram, nBytes, keys)) {
        return Drop(SEAL_ERR_BAD_TAG);
    }
    // We started this handshake, so the response shows the peer holds the keys: the session is
    // confirmed and seals at once, with no pending stage.
    SSlot& slot = FreeSlot(*pLink, false);
    slot.session.reset();
    slot.session.emplace(keys, m_nSecureCode, nNowMs);
    slot.bInitiated = true;
    sodium_memzero(&keys, sizeof keys);
    Confirm(*pLink, static_cast<int>(&slot - pLink->aSlots));
    pLink->nLastHeardMs = nNowMs;
    // The cookie served this handshake only; later initiations start without one.
    pLink->bHasCookie = false;
    return SEAL_ERR_NOT_SEALED;
}

int CLinkTable::OnCookie(const uint8_t* pDatagram, size_t nBytes, const sockaddr_in& from,
                         uint32_t nNowMs, uint8_t* pReply, size_t* pReplyBytes) {
    SLink* pLink = Find(from);
    // The cookie must answer our own outstanding initiation: its receiver index has to equal the
    // initiator's local index, and only one cookie is taken per initiation.
    if (pLink == nullptr || !pLink->initiator.Pending() || pLink->bCookieUsed ||
        nBytes != PACKET_HEADER_SIZE + LINK_COOKIE_PAYLOAD ||
        LinkReceiverIndex(pDatagram, nBytes) != pLink->initiator.LocalIndex()) {
        return Drop(SEAL_ERR_MALFORMED);
    }
    std::memcpy(pLink->abCookie, pDatagram + PACKET_HEADER_SIZE + 4, LINK_COOKIE_SIZE);
    pLink->bHasCookie = true;
    *pReplyBytes = Initiate(*pLink, nNowMs, pReply);
    // This is set after Initiate, which clears the flag; setting it earlier would be undone.
    pLink->bCookieUsed = true;  // one more initiation per cookie asked for, never a loop
    return SEAL_ERR_NOT_SEALED;
}

int CLinkTable::OnData(uint8_t* pDatagram, size_t nBytes, const sockaddr_in& from, uint32_t nNowMs,
                       SUnsealed& out) {
    SLink* pLink = Find(from);
    const uint32_t nIndex = LinkReceiverIndex(pDatagram, nBytes);
    if (pLink == nullptr || nIndex == 0) {
        return Drop(SEAL_ERR_BAD_TAG);  // no keys for that address (another run, or forged)
    }
    for (int i = 0; i < kSessions; ++i) {
        SSlot& slot = pLink->aSlots[i];
        // Only the slot named by the datagram's receiver index is tried. The emptiness test comes
        // first because an empty slot holds no session.
        if (slot.eState == ESlot::Empty || slot.session->LocalIndex() != nIndex) {
            continue;
        }
        const int nResult = slot.session->Open(pDatagram, nBytes, out, nNowMs);
        // A datagram that fails to open leaves the slot's state and nLastHeardMs unchanged.
        if (nResult != SEAL_OK) {
            return Drop(nResult);
        }
        if (slot.eState == ESlot::Pending) {
            Confirm(*pLink, i);  // the initiator's first datagram: its session now seals
        }
        pLink->nLastHeardMs = nNowMs;
        return SEAL_OK;
    }
    return Drop(SEAL_ERR_BAD_TAG);
}

int CLinkTable::Drop(int nResult) {
    // Only bad tags, replays and malformed datagrams are counted; other results pass through
    // untouched.
    switch (nResult) {
        case SEAL_ERR_BAD_TAG:
            ++m_failures.nBadTag;
            break;
        case SEAL_ERR_REPLAY:
            ++m_failures.nReplay;
            break;
        case SEAL_ERR_MALFORMED:
            ++m_failures.nMalformed;
            break;
        default:
            break;
    }
    return nResult;
}

SSealFailures CLinkTable::TakeFailures() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Copy and reset happen under one lock, so a drop counted between takes appears in exactly one
    // of them.
    const SSealFailures failures = m_failures;
    m_failures = SSealFailures{};
    return failures;
}

int CLinkTable::EstablishedLinks(uint32_t nNowMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (SLink& link : m_aLinks) {
        n += link.bInUse && Established(link, nNowMs) ? 1 : 0;
    }
    return n;
}
