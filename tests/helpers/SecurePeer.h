#pragma once
// A party in secure mode on a raw UDP socket, for tests: it runs the link handshake with the
// program under test through the same link table the program uses, seals what it sends and opens
// what it receives, and shows the bytes on the wire to a test that records or replays them.
// Header only: a test that includes it links talvane_net.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "CLinkTable.h"
#include "TickCount.h"
#include "UdpPeer.h"

class CSecurePeer {
public:
    using Bytes = std::vector<uint8_t>;

    explicit CSecurePeer(const SSecureKey& key, uint32_t nHostOrderAddr = INADDR_LOOPBACK)
        : peer(nHostOrderAddr), m_key(key), m_pLinks(std::make_unique<CLinkTable>(key)) {}

    // A new run on the same address: every session of the last one is gone.
    void Restart() { m_pLinks = std::make_unique<CLinkTable>(m_key); }

    // Runs the handshake with nPort when it has no session yet; true when it has one.
    bool Link(int nPort, int nTimeoutMs = 3000) {
        for (int nTry = 0; nTry < 3; ++nTry) {
            uint8_t abInit[CLinkTable::kReplyRoom];
            size_t nInit = 0;
            const int n =
                SealRaw(nPort, 0, nullptr, 0, abInit, &nInit, nTry * CLinkTable::kRetryMs);
            if (n > 0) {
                return true;
            }
            if (nInit == 0) {
                return false;
            }
            peer.SendTo(nPort, Bytes(abInit, abInit + nInit));
            while (auto got = peer.Receive(nTimeoutMs)) {
                Open(*got);
                uint8_t abProbe[CLinkTable::kReplyRoom];
                size_t nProbe = 0;
                if (SealRaw(nPort, 0, nullptr, 0, abProbe, &nProbe, nTry * CLinkTable::kRetryMs) >
                    0) {
                    return true;
                }
                if (nProbe > 0) {
                    break;  // a cookie asked for the initiation again: sent with the next try
                }
            }
        }
        return false;
    }
    // The sealed datagram for nPort (after the handshake when needed); empty without a session.
    Bytes Sealed(int nPort, int nType, const Bytes& payload) {
        if (!Link(nPort)) {
            return {};
        }
        uint8_t abInit[CLinkTable::kReplyRoom];
        size_t nInit = 0;
        const int n = SealRaw(nPort, nType, payload.data(), static_cast<int>(payload.size()),
                              abInit, &nInit, 0);
        return n > 0 ? Bytes(m_abOut, m_abOut + n) : Bytes{};
    }
    void Send(int nPort, int nType, const Bytes& payload) {
        const Bytes sealed = Sealed(nPort, nType, payload);
        ASSERT_FALSE(sealed.empty()) << "no session with port " << nPort;
        peer.SendTo(nPort, sealed);
    }
    // Takes a received datagram as the program does: a handshake step is answered, a data
    // datagram opened. The inner type and payload, or nothing.
    std::optional<std::pair<int, Bytes>> Open(SDatagram d) {
        SUnsealed inner;
        uint8_t abReply[CLinkTable::kReplyRoom];
        size_t nReply = 0;
        const int nResult = m_pLinks->Receive(d.abData.data(), d.abData.size(), d.from, Now(),
                                              inner, abReply, &nReply);
        if (nReply > 0) {
            peer.SendTo(ntohs(d.from.sin_port), Bytes(abReply, abReply + nReply));
        }
        if (nResult != SEAL_OK) {
            return std::nullopt;
        }
        return std::make_pair(inner.nType, Bytes(inner.pPayload, inner.pPayload + inner.nLength));
    }

    CUdpPeer peer;

private:
    uint32_t Now() const { return GetTickCount(); }
    int SealRaw(int nPort, int nType, const void* p, int n,
                uint8_t (&abInit)[CLinkTable::kReplyRoom], size_t* pInit, uint32_t nLaterMs) {
        const sockaddr_in dest = LoopbackAddress(nPort);
        return m_pLinks->Seal(dest, nType, p, n, m_abOut, sizeof m_abOut, Now() + nLaterMs, abInit,
                              pInit);
    }

    SSecureKey m_key;
    std::unique_ptr<CLinkTable> m_pLinks;
    uint8_t m_abOut[MAX_DATAGRAM_SIZE];
};
