// Any datagram in any role: the first byte picks the role and the switches, the rest is the
// datagram as it would arrive. The session must never crash or read past the bytes received.
// The socket is never started: replies go nowhere, the handler runs on this thread.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CAcmMp3Dec.h"
#include "CSessionSocket.h"
#include "CVoicePlayout.h"
#include "DebugLog.h"
#include "PacketTypes.h"
#include "SessionState.h"

namespace {

class CFuzzSession : public CSessionSocket {
public:
    using CSessionSocket::CSessionSocket;
    void Handle(const uint8_t* pData, size_t nSize, const sockaddr_in& from) {
        SPacketView packet;
        if (ParsePacket(pData, nSize, packet)) {
            OnReceive(packet.nType, packet.pPayload, packet.nLength, from);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static bool s_bInit = [] {
        SetDebugLogToSyslog(false);
        return true;
    }();
    (void)s_bInit;
    static CSessionContext s_ctx;
    static CFuzzSession s_session(s_ctx);
    static CVoicePlayout s_playout(s_ctx.m_nSpkVolume);
    static CAcmMp3Dec s_decoder;
    static bool s_bWired = [] {
        s_decoder.Open(112);
        s_ctx.m_pPlayout = &s_playout;
        s_ctx.m_pDecoder = &s_decoder;
        s_ctx.m_pSocket = &s_session;
        return true;
    }();
    (void)s_bWired;
    if (nSize < 2) {
        return 0;
    }
    const uint8_t nSwitches = pData[0];
    s_ctx.m_bServerMode = (nSwitches & 1) != 0;
    s_ctx.m_bListen = (nSwitches & 2) != 0;
    s_ctx.m_bServerLink = (nSwitches & 4) != 0;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    from.sin_port = htons(static_cast<uint16_t>(1000 + (pData[1] & 31)));  // up to 32 senders
    // Copy into an exact-size buffer so that any read past the datagram is caught.
    std::vector<uint8_t> datagram(pData + 2, pData + nSize);
    s_session.Handle(datagram.data(), datagram.size(), from);
    // The device's side: whatever was received is played out (one ADPCM block's worth).
    static int16_t s_anOut[2 * 512];
    s_playout.Pull(s_anOut, 512);
    return 0;
}
