// Sealed datagrams for secure mode. The first byte picks the mode:
// even: the rest is one received datagram, opened by a long-lived receiver. It must never crash,
//   read past the bytes or hand back a payload outside them.
//   The same bytes also go to every reader of the per-link handshake: the responder (an
//   initiation), a waiting initiator (a response), the cookie and index readers, and an
//   established session (a data datagram).
// odd: the rest is a script of authentic traffic between four senders and one receiver (fresh,
//   held back, replayed, damaged, truncated, reflected, skipped ahead). Fresh datagrams must open
//   with their payload intact; repeats, damaged and reflected ones never.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CSecureSeal.h"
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

int Open(CSecureSeal& receiver, Bytes datagram, const Bytes* pExpected, int nType) {
    SUnsealed out;
    const int nResult = receiver.Unseal(datagram.data(), datagram.size(), out);
    if (nResult == SEAL_OK) {
        Check(out.pPayload >= datagram.data() && out.nLength >= 0 &&
              out.pPayload + out.nLength <= datagram.data() + datagram.size());
        Check(out.nType != PKT_SEALED);
        if (pExpected != nullptr) {
            Check(out.nType == nType &&
                  Bytes(out.pPayload, out.pPayload + out.nLength) == *pExpected);
        }
    }
    return nResult;
}

Bytes Seal(CSecureSeal& sender, const Bytes& payload, int nType) {
    Bytes out(PACKET_HEADER_SIZE + SEAL_OVERHEAD + payload.size());
    const int n = sender.Seal(nType, payload.data(), static_cast<int>(payload.size()), out.data(),
                              out.size());
    Check(n == static_cast<int>(out.size()));
    return out;
}

struct SHeld {
    Bytes datagram;
    Bytes payload;
    int nType = 0;
    bool bAccepted = false;
};

void RunScript(const uint8_t* p, size_t n) {
    std::unique_ptr<CSecureSeal> apSenders[4];
    for (auto& pSender : apSenders) {
        pSender = std::make_unique<CSecureSeal>(FuzzKey());
    }
    CSecureSeal receiver(FuzzKey());
    SHeld aHeld[8];
    size_t nNextHeld = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        const uint8_t nArg = i + 1 < n ? p[i + 1] : 0;
        CSecureSeal& sender = *apSenders[(b >> 3) & 3];
        SHeld& held = aHeld[(b >> 3) & 7];
        const Bytes payload(static_cast<size_t>(b >> 5) * 37, static_cast<uint8_t>(i));
        const int nType = nArg;
        switch (b & 7) {
            case 0:
            case 1:
                if (nType != PKT_SEALED) {
                    Check(Open(receiver, Seal(sender, payload, nType), &payload, nType) == SEAL_OK);
                }
                break;
            case 2:
                if (nType != PKT_SEALED) {
                    aHeld[nNextHeld++ % 8] = {Seal(sender, payload, nType), payload, nType, false};
                }
                break;
            case 3:
                if (!held.datagram.empty()) {
                    const bool bOk =
                        Open(receiver, held.datagram, &held.payload, held.nType) == SEAL_OK;
                    Check(!(bOk && held.bAccepted));
                    held.bAccepted = held.bAccepted || bOk;
                }
                break;
            case 4:
                if (!held.datagram.empty()) {
                    Bytes damaged = held.datagram;
                    damaged[(static_cast<size_t>(nArg) * 131) % damaged.size()] ^=
                        static_cast<uint8_t>(1u << (i % 8));
                    Check(Open(receiver, damaged, nullptr, 0) != SEAL_OK);
                }
                break;
            case 5:
                Check(Open(receiver, Seal(receiver, payload, PKT_HELLO), nullptr, 0) ==
                      SEAL_ERR_REFLECTED);
                break;
            case 6:
                for (int k = 0; k < nArg * 2; ++k) {  // two steps can pass a whole window
                    Seal(sender, {}, PKT_FLOOR_BUSY);
                }
                ++i;
                break;
            default:
                if (!held.datagram.empty()) {
                    Bytes cut(held.datagram.begin(),
                              held.datagram.end() - 1 - nArg % held.datagram.size());
                    Check(Open(receiver, cut, nullptr, 0) != SEAL_OK);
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
    static CSecureSeal s_receiver(FuzzKey());
    // An exact-size copy so that any read past the datagram is caught.
    Open(s_receiver, Bytes(pData + 1, pData + nSize), nullptr, 0);
    OpenAsLink(Bytes(pData + 1, pData + nSize));
    return 0;
}
