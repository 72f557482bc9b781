// Secure mode's datagrams. The first byte picks the mode:
// even: the rest is one received datagram, taken by a long-lived link table (as from an address
//   it has a working link with). It must never crash, read past the bytes, hand back a payload
//   outside them, or answer with more bytes than it was sent.
//   The same bytes also go to every reader of the per-link handshake: the responder (an
//   initiation), a waiting initiator (a response), the cookie and index readers, and an
//   established session (a data datagram).
// odd: the rest is a script of authentic traffic from four senders linked to two receivers
//   (fresh, held back, replayed, damaged, truncated, reflected, sent to one receiver and delivered
//   to the other, skipped ahead). Fresh datagrams must open with their payload intact; repeats,
//   damaged, reflected and misdelivered ones never.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CLinkTable.h"
#include "PacketTypes.h"
#include "SecureLink.h"

namespace {

using Bytes = std::vector<uint8_t>;

const SSecureKey& FuzzKey() {
    static const SSecureKey s_key = [] {
        SSecureKey key;
        static const char kPassphrase[] = "fuzz passphrase";
        DeriveSecureKey(kPassphrase, sizeof kPassphrase - 1, 0x0BADC0DE, ESecureKeyCost::Minimum,
                        key);
        return key;
    }();
    return s_key;
}

void Check(bool bOk) {
    if (!bOk) {
        __builtin_trap();
    }
}

sockaddr_in Address(uint16_t nPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(nPort);
    return a;
}

constexpr uint32_t kNowMs = 5000;

// Runs the handshake between two tables, as two sockets would, and confirms it.
void Link(CLinkTable& initiator, const sockaddr_in& initiatorAddr, CLinkTable& responder,
          const sockaddr_in& responderAddr) {
    uint8_t abOut[64];
    uint8_t abInit[CLinkTable::kReplyRoom];
    uint8_t abReply[CLinkTable::kReplyRoom];
    size_t nInit = 0;
    size_t nReply = 0;
    SUnsealed out;
    initiator.Seal(responderAddr, 0, nullptr, 0, abOut, sizeof abOut, kNowMs, abInit, &nInit);
    responder.Receive(abInit, nInit, initiatorAddr, kNowMs, out, abReply, &nReply);
    initiator.Receive(abReply, nReply, responderAddr, kNowMs, out, abInit, &nInit);
    // The initiator's first datagram confirms the responder's session.
    const int n =
        initiator.Seal(responderAddr, 0, nullptr, 0, abOut, sizeof abOut, kNowMs, abInit, &nInit);
    Check(n > 0 && responder.Receive(abOut, static_cast<size_t>(n), initiatorAddr, kNowMs, out,
                                     abReply, &nReply) == SEAL_OK);
}

// Opens a datagram at a table as from `from`; a payload handed back lies inside the datagram,
// and a handshake reply is never larger than what asked for it.
int Open(CLinkTable& receiver, Bytes datagram, const sockaddr_in& from, const Bytes* pExpected,
         int nType) {
    SUnsealed out;
    uint8_t abReply[CLinkTable::kReplyRoom];
    size_t nReply = 0;
    const int nResult =
        receiver.Receive(datagram.data(), datagram.size(), from, kNowMs, out, abReply, &nReply);
    Check(nReply <= datagram.size() || (datagram.size() > 4 && datagram[4] == PKT_LINK_COOKIE));
    if (nResult == SEAL_OK) {
        Check(out.pPayload >= datagram.data() && out.nLength >= 0 &&
              out.pPayload + out.nLength <= datagram.data() + datagram.size());
        if (pExpected != nullptr) {
            Check(out.nType == nType &&
                  Bytes(out.pPayload, out.pPayload + out.nLength) == *pExpected);
        }
    }
    return nResult;
}

Bytes Seal(CLinkTable& sender, const sockaddr_in& to, const Bytes& payload, int nType) {
    Bytes out(PACKET_HEADER_SIZE + LINK_DATA_OVERHEAD + payload.size());
    uint8_t abInit[CLinkTable::kReplyRoom];
    size_t nInit = 0;
    const int n = sender.Seal(to, nType, payload.data(), static_cast<int>(payload.size()),
                              out.data(), out.size(), kNowMs, abInit, &nInit);
    Check(n == static_cast<int>(out.size()));
    return out;
}

struct SHeld {
    Bytes datagram;
    Bytes payload;
    int nType = 0;
    int nSender = 0;
    bool bAccepted = false;
};

// Four senders linked to two receivers, B and C. Fresh datagrams open at B intact; a held one
// opens at most once; damaged, truncated, reflected ones and those sent to B but delivered to C
// never.
// The tables live across runs (linked once: handshakes are slow next to a script), which the
// checks allow: a fresh datagram always opens, and every run holds datagrams of its own.
struct SScriptWorld {
    std::unique_ptr<CLinkTable> apSenders[4];
    sockaddr_in aSenderAddr[4];
    CLinkTable receiver{FuzzKey()};
    CLinkTable other{FuzzKey()};
    sockaddr_in receiverAddr = Address(9000);
    sockaddr_in otherAddr = Address(9001);

    SScriptWorld() {
        for (int k = 0; k < 4; ++k) {
            apSenders[k] = std::make_unique<CLinkTable>(FuzzKey());
            aSenderAddr[k] = Address(static_cast<uint16_t>(1000 + k));
            Link(*apSenders[k], aSenderAddr[k], receiver, receiverAddr);
            Link(*apSenders[k], aSenderAddr[k], other, otherAddr);
        }
    }
};

void RunScript(const uint8_t* p, size_t n) {
    static SScriptWorld s_world;
    auto& apSenders = s_world.apSenders;
    auto& aSenderAddr = s_world.aSenderAddr;
    CLinkTable& receiver = s_world.receiver;
    CLinkTable& other = s_world.other;
    const sockaddr_in& receiverAddr = s_world.receiverAddr;
    SHeld aHeld[8];
    size_t nNextHeld = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        const uint8_t nArg = i + 1 < n ? p[i + 1] : 0;
        const int nSender = (b >> 3) & 3;
        CLinkTable& sender = *apSenders[nSender];
        const sockaddr_in& from = aSenderAddr[nSender];
        SHeld& held = aHeld[(b >> 3) & 7];
        const Bytes payload(static_cast<size_t>(b >> 5) * 37, static_cast<uint8_t>(i));
        const int nType = nArg;
        switch (b & 7) {
            case 0:
            case 1:
                Check(Open(receiver, Seal(sender, receiverAddr, payload, nType), from, &payload,
                           nType) == SEAL_OK);
                break;
            case 2:
                aHeld[nNextHeld++ % 8] = {Seal(sender, receiverAddr, payload, nType), payload,
                                          nType, nSender, false};
                break;
            case 3:
                if (!held.datagram.empty()) {
                    const bool bOk = Open(receiver, held.datagram, aSenderAddr[held.nSender],
                                          &held.payload, held.nType) == SEAL_OK;
                    Check(!(bOk && held.bAccepted));
                    held.bAccepted = held.bAccepted || bOk;
                }
                break;
            case 4:
                if (!held.datagram.empty()) {
                    Bytes damaged = held.datagram;
                    damaged[(static_cast<size_t>(nArg) * 131) % damaged.size()] ^=
                        static_cast<uint8_t>(1u << (i % 8));
                    Check(Open(receiver, damaged, aSenderAddr[held.nSender], nullptr, 0) !=
                          SEAL_OK);
                }
                break;
            case 5:
                // Meant for B, delivered to C from the same sender; and B's own datagram to a
                // sender, reflected back at B.
                if (!held.datagram.empty()) {
                    Check(Open(other, held.datagram, aSenderAddr[held.nSender], nullptr, 0) !=
                          SEAL_OK);
                }
                Check(Open(receiver, Seal(receiver, from, payload, PKT_HELLO), from, nullptr, 0) !=
                      SEAL_OK);
                break;
            case 6:
                for (int k = 0; k < nArg * 2; ++k) {  // two steps can pass a whole window
                    Seal(sender, receiverAddr, {}, PKT_FLOOR_BUSY);
                }
                ++i;
                break;
            default:
                if (!held.datagram.empty()) {
                    Bytes cut(held.datagram.begin(),
                              held.datagram.end() - 1 - nArg % held.datagram.size());
                    Check(Open(receiver, cut, aSenderAddr[held.nSender], nullptr, 0) != SEAL_OK);
                }
                break;
        }
    }
}

// The link readers on one received datagram: none may crash or read past it, and a payload
// handed back lies inside it.
void OpenAsLink(const Bytes& datagram) {
    static CLinkInitiator s_waiting;
    static std::unique_ptr<CLinkSession> s_pSession;
    if (!s_pSession) {
        uint8_t abInit[128];
        uint8_t abResponse[128];
        SLinkKeys initiator;
        SLinkKeys responder;
        CLinkInitiator hs;
        const int nInit = hs.Initiate(FuzzKey(), 1, nullptr, abInit, sizeof abInit);
        const int nResp = RespondToLink(FuzzKey(), abInit, static_cast<size_t>(nInit), 2,
                                        abResponse, sizeof abResponse, responder);
        Check(nResp > 0 &&
              hs.Complete(FuzzKey(), abResponse, static_cast<size_t>(nResp), initiator));
        s_pSession = std::make_unique<CLinkSession>(responder, FuzzKey().nSecureCode, 0);
        s_waiting.Initiate(FuzzKey(), 3, nullptr, abInit, sizeof abInit);
    }
    Bytes copy = datagram;
    uint8_t abOut[128];
    SLinkKeys keys;
    const int nResp =
        RespondToLink(FuzzKey(), copy.data(), copy.size(), 0, abOut, sizeof abOut, keys);
    Check(nResp <= 0 || static_cast<size_t>(nResp) <= copy.size());  // never larger than asked
    if (s_waiting.Pending()) {
        s_waiting.Complete(FuzzKey(), copy.data(), copy.size(), keys);
    }
    LinkReceiverIndex(copy.data(), copy.size());
    if (const uint8_t* pCookie = LinkInitCookie(copy.data(), copy.size())) {
        Check(pCookie >= copy.data() && pCookie + LINK_COOKIE_SIZE <= copy.data() + copy.size());
    }
    SUnsealed out;
    if (s_pSession->Open(copy.data(), copy.size(), out, 0) == SEAL_OK) {
        Check(out.pPayload >= copy.data() && out.nLength >= 0 &&
              out.pPayload + out.nLength <= copy.data() + copy.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 1) {
        return 0;
    }
    if ((pData[0] & 1) != 0) {
        RunScript(pData + 1, nSize - 1 < 128 ? nSize - 1 : 128);
        return 0;
    }
    // A receiver with a working link to the sender address, so data datagrams reach a session.
    static CLinkTable s_peer(FuzzKey());
    static CLinkTable s_receiver(FuzzKey());
    static const bool s_bLinked = [] {
        Link(s_peer, Address(1000), s_receiver, Address(9000));
        return true;
    }();
    (void)s_bLinked;
    // An exact-size copy so that any read past the datagram is caught.
    Open(s_receiver, Bytes(pData + 1, pData + nSize), Address(1000), nullptr, 0);
    OpenAsLink(Bytes(pData + 1, pData + nSize));
    return 0;
}
