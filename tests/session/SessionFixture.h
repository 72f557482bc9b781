#pragma once
// A real CSessionSocket on 127.0.0.1 with raw UDP peers as the other parties, a fake window and a
// playout buffer the test pulls as the playback device would. The test thread plays the GUI thread.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CSessionSocket.h"
#include "CVoicePlayout.h"
#include "FakeMainWindow.h"
#include "PacketTypes.h"
#include "PresenceTick.h"
#include "SessionState.h"
#include "SessionTexts.h"
#include "UdpPeer.h"

// The session socket with a barrier in front: a packet of kBarrierType from the barrier's port
// only records its payload, so tests can tell when every earlier datagram has been handled
// without the barrier having any effect on the session in any role.
class CBarrierSessionSocket : public CSessionSocket {
public:
    static constexpr int kBarrierType = 0xB7;  // no packet type of the protocol

    using CSessionSocket::CSessionSocket;
    ~CBarrierSessionSocket() override { Stop(); }
    void SetBarrierPort(int nPort) { m_nBarrierPort = nPort; }
    std::string LastMark() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_szMark;
    }

protected:
    void OnReceive(int nType, const uint8_t* pPayload, int nLength,
                   const sockaddr_in& from) override {
        if (nType == kBarrierType && ntohs(from.sin_port) == m_nBarrierPort) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_szMark.assign(reinterpret_cast<const char*>(pPayload), static_cast<size_t>(nLength));
            return;
        }
        CSessionSocket::OnReceive(nType, pPayload, nLength, from);
    }

private:
    std::atomic<int> m_nBarrierPort{0};
    mutable std::mutex m_lock;
    std::string m_szMark;
};

class SessionTest : public ::testing::Test {
protected:
    static constexpr uint32_t kCode = 0x5EC0DE01;

    void SetUp() override {
        m_ctx.m_Texts.SetUserName("op");
        m_socket.SetSecureCode(kCode);
        m_ctx.m_pPlayout = &m_playout;
        m_socket.SetBarrierPort(m_barrier.Port());
        // The configured host: every test peer is on 127.0.0.1, so each may speak as the server.
        m_socket.SetRemote("127.0.0.1", m_barrier.Port());
        m_socket.Start(0);
        m_nPort = m_socket.WaitUntilBound();
        ASSERT_NE(m_nPort, 0);
        m_ctx.m_pSender = &m_socket.Sender();
    }
    void TearDown() override { m_socket.Stop(); }

    // Sends a packet from a peer and waits until the socket thread has handled it: a hello
    // with a wrong code is dropped, so a second, marker packet is used as a barrier.
    void Deliver(const CUdpPeer& from, int nType, const std::vector<uint8_t>& abPayload) {
        from.SendPacket(m_nPort, kCode, nType, abPayload);
        Barrier();
    }
    // Waits until every datagram sent so far has been handled by the socket thread.
    void Barrier() {
        const std::string szMark = "#barrier" + std::to_string(++m_nBarrier);
        std::vector<uint8_t> payload(szMark.begin(), szMark.end());
        m_barrier.SendPacket(m_nPort, kCode, CBarrierSessionSocket::kBarrierType, payload);
        for (int i = 0; i < 1000; ++i) {
            if (m_socket.LastMark() == szMark) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "the socket thread did not handle the barrier";
    }
    void Hello(const CUdpPeer& from, const char* pszName = "x", bool bListen = true) {
        std::vector<uint8_t> payload(40, 0);
        std::memcpy(payload.data(), pszName, std::strlen(pszName));
        payload[17] = bListen ? 1 : 0;
        DeliverHello(from, payload);
    }
    // Delivers a hello as a program of this protocol does: when the session answers with an
    // address check, the next hello carries it back as its second record.
    void DeliverHello(const CUdpPeer& from, std::vector<uint8_t> payload) {
        Deliver(from, PKT_HELLO, payload);
        const auto check = from.TakeArrived(IsAddressCheckDatagram);
        if (check) {
            payload.resize(std::max<size_t>(payload.size(), 2 * sizeof(PresenceRecord)));
            std::copy(check->abData.begin() + 8, check->abData.end(),
                      payload.begin() + sizeof(PresenceRecord));
            Deliver(from, PKT_HELLO, payload);
        }
    }
    static bool IsAddressCheckDatagram(const SDatagram& d) {
        return d.abData.size() == 8 + sizeof(PresenceRecord) && d.abData[4] == PKT_HELLO &&
               d.abData[8 + sizeof(PresenceRecord) - 1] == PRESENCE_ADDRESS_CHECK;
    }

    // Pulls nFrames as the playback device would; returns what they were.
    SPullInfo PullFrames(int nFrames) {
        std::vector<int16_t> aOut(2 * static_cast<size_t>(nFrames));
        SPullInfo info;
        m_playout.Pull(aOut.data(), nFrames, &info);
        return info;
    }

    CSessionContext m_ctx;
    CFakeMainWindow m_wnd;
    CVoicePlayout m_playout{m_ctx.m_nSpkVolume};
    CUdpPeer m_barrier;
    CBarrierSessionSocket m_socket{m_ctx};
    int m_nBarrier = 0;
    int m_nPort = 0;
};

// Datagrams of one type among those a peer received.
inline std::vector<SDatagram> OfType(const std::vector<SDatagram>& all, int nType) {
    std::vector<SDatagram> out;
    for (const auto& d : all) {
        if (d.abData.size() >= 8 && d.abData[4] == nType) {
            out.push_back(d);
        }
    }
    return out;
}

inline std::vector<uint8_t> Payload(const SDatagram& d) {
    return std::vector<uint8_t>(d.abData.begin() + 8, d.abData.end());
}
