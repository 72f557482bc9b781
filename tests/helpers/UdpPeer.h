#pragma once
// A raw UDP socket on 127.0.0.1 playing another party in tests: sends datagrams byte for byte
// and receives them with a time-out.

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SDatagram {
    std::vector<uint8_t> abData;
    sockaddr_in from{};
};

class CUdpPeer {
public:
    // Bound to an ephemeral port on 127.0.0.1, or on another loopback address (127.0.0.2, ...)
    // where a test needs a second host.
    explicit CUdpPeer(uint32_t nHostOrderAddr = INADDR_LOOPBACK);
    ~CUdpPeer();
    CUdpPeer(const CUdpPeer&) = delete;
    CUdpPeer& operator=(const CUdpPeer&) = delete;

    int Port() const { return m_nPort; }
    sockaddr_in Address() const;  // its address:Port()

    void SendTo(int nPort, const std::vector<uint8_t>& abData) const;
    // A framed packet with the given code, type and payload.
    void SendPacket(int nPort, uint32_t nCode, int nType,
                    const std::vector<uint8_t>& abPayload) const;
    std::optional<SDatagram> Receive(int nTimeoutMs = 2000) const;
    // The first datagram already arrived that pass accepts, taken out; every other one stays
    // for Receive and Drain, in order. Does not wait.
    std::optional<SDatagram> TakeArrived(const std::function<bool(const SDatagram&)>& pass) const;
    // Every datagram arriving within nQuietMs of the previous one.
    std::vector<SDatagram> Drain(int nQuietMs = 200) const;

private:
    int m_fd = -1;
    int m_nPort = 0;
    uint32_t m_nAddr = INADDR_LOOPBACK;
    mutable std::deque<SDatagram> m_held;  // arrived, looked at by TakeArrived, not yet taken
};

sockaddr_in LoopbackAddress(int nPort);
std::vector<uint8_t> MakePacket(uint32_t nCode, int nType, const std::vector<uint8_t>& abPayload);
