#pragma once
// A real CSessionSocket on 127.0.0.1 with raw UDP peers as the other parties, a fake window and a
// playout buffer the test pulls as the playback device would. The test thread plays the GUI thread.

#include <gtest/gtest.h>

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

class SessionTest : public ::testing::Test {
protected:
    static constexpr uint32_t kCode = 0x5EC0DE01;

    void SetUp() override {
        m_ctx.m_Texts.SetUserName("op");
        m_socket.SetSecureCode(kCode);
        m_ctx.m_pPlayout = &m_playout;
        m_socket.Start(0);
        m_nPort = m_socket.WaitUntilBound();
        ASSERT_NE(m_nPort, 0);
        m_ctx.m_pSocket = &m_socket;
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
        payload.push_back(0);
        m_barrier.SendPacket(m_nPort, kCode, PKT_TRACK_RELAY, payload);
        for (int i = 0; i < 1000; ++i) {
            if (m_wnd.Text(IDC_TRACKINFO) == szMark) {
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
        Deliver(from, PKT_HELLO, payload);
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
    CSessionSocket m_socket{m_ctx};
    CUdpPeer m_barrier;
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
