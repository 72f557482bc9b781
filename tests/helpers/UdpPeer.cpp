/*
 * Plays another party over a raw UDP socket. The socket is bound to an ephemeral port on a chosen
 * loopback address, and getsockname then reports which port was given. Receive first hands out
 * datagrams that TakeArrived set aside in m_held, and only then polls the socket. Drain and
 * TakeArrived are both built on Receive.
 */
#include "UdpPeer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

sockaddr_in LoopbackAddress(int nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    return addr;
}

// The header takes eight bytes. The code goes in bytes 0 to 3 in little-endian order and the type
// in byte 4, while byte 5 stays zero. The payload length goes in bytes 6 and 7 in big-endian
// order, keeping only its low 16 bits. For example, a 300-byte payload gives out[6] = 1 and out[7]
// = 44.
std::vector<uint8_t> MakePacket(uint32_t nCode, int nType, const std::vector<uint8_t>& abPayload) {
    std::vector<uint8_t> out(8 + abPayload.size());
    out[0] = static_cast<uint8_t>(nCode);
    out[1] = static_cast<uint8_t>(nCode >> 8);
    out[2] = static_cast<uint8_t>(nCode >> 16);
    out[3] = static_cast<uint8_t>(nCode >> 24);
    out[4] = static_cast<uint8_t>(nType);
    out[6] = static_cast<uint8_t>(abPayload.size() >> 8);
    out[7] = static_cast<uint8_t>(abPayload.size());
    std::copy(abPayload.begin(), abPayload.end(), out.begin() + 8);
    return out;
}

CUdpPeer::CUdpPeer(uint32_t nHostOrderAddr) : m_nAddr(nHostOrderAddr) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = LoopbackAddress(0);
    addr.sin_addr.s_addr = htonl(m_nAddr);
    // If socket() failed, the short-circuit skips bind, and either failure throws.
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot bind a test peer");
    }
    socklen_t nLen = sizeof addr;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
    m_nPort = ntohs(addr.sin_port);
}

CUdpPeer::~CUdpPeer() {
    close(m_fd);
}

// LoopbackAddress gives the port, and the address is then replaced with the one this peer was
// bound to.
sockaddr_in CUdpPeer::Address() const {
    sockaddr_in addr = LoopbackAddress(m_nPort);
    addr.sin_addr.s_addr = htonl(m_nAddr);
    return addr;
}

void CUdpPeer::SendTo(int nPort, const std::vector<uint8_t>& abData) const {
    sockaddr_in to = LoopbackAddress(nPort);
    sendto(m_fd, abData.data(), abData.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void CUdpPeer::SendPacket(int nPort, uint32_t nCode, int nType,
                          const std::vector<uint8_t>& abPayload) const {
    SendTo(nPort, MakePacket(nCode, nType, abPayload));
}

std::optional<SDatagram> CUdpPeer::Receive(int nTimeoutMs) const {
    if (!m_held.empty()) {
        SDatagram d = std::move(m_held.front());
        m_held.pop_front();
        return d;
    }
    pollfd pfd{m_fd, POLLIN, 0};
    // poll returns zero on a time-out and a negative value on an error; both end with no datagram.
    if (poll(&pfd, 1, nTimeoutMs) <= 0) {
        return std::nullopt;
    }
    SDatagram d;
    // 65536 bytes holds any UDP datagram; the vector is shrunk to the received length afterwards.
    d.abData.resize(65536);
    socklen_t nLen = sizeof d.from;
    ssize_t n = recvfrom(m_fd, d.abData.data(), d.abData.size(), 0,
                         reinterpret_cast<sockaddr*>(&d.from), &nLen);
    if (n < 0) {
        return std::nullopt;
    }
    d.abData.resize(static_cast<size_t>(n));
    return d;
}

std::vector<SDatagram> CUdpPeer::Drain(int nQuietMs) const {
    std::vector<SDatagram> out;
    // Each wait restarts, so the whole call can last much longer than nQuietMs.
    while (auto d = Receive(nQuietMs)) {
        out.push_back(std::move(*d));
    }
    return out;
}

std::optional<SDatagram> CUdpPeer::TakeArrived(
    const std::function<bool(const SDatagram&)>& pass) const {
    // m_held is emptied by the swap, so Receive(0) here only collects what is already on the
    // socket without waiting. The datagrams that do not match are put back in their arrival order.
    std::deque<SDatagram> all;
    all.swap(m_held);
    while (auto d = Receive(0)) {
        all.push_back(std::move(*d));
    }
    std::optional<SDatagram> found;
    for (SDatagram& d : all) {
        if (!found && pass(d)) {
            found = std::move(d);
        } else {
            m_held.push_back(std::move(d));
        }
    }
    return found;
}
