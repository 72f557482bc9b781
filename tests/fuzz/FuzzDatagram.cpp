// Any datagram in any role: the first byte picks the role and the switches (and whether the
// once-a-second tick runs first), the second the sender, the rest is the datagram as it would
// arrive. The session must never crash or read past the bytes received. A window is attached,
// REC stays on, and the senders are real UDP sockets on 127.0.0.1, so every reply is counted:
// a server never sends a sender outside its roster more bytes than that sender sent, except the
// "Server is FULL." answer, which goes out at most once a second per sender address.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CAcmMp3Dec.h"
#include "CSessionSocket.h"
#include "CVoicePlayout.h"
#include "DebugLog.h"
#include "MainWindowLink.h"
#include "PacketTypes.h"
#include "PresenceTick.h"
#include "Recording.h"
#include "SessionState.h"

namespace {

constexpr int SENDERS = 32;

class CFuzzSession : public CSessionSocket {
public:
    using CSessionSocket::CSessionSocket;
    ~CFuzzSession() override { Stop(); }
    void Handle(const uint8_t* pData, size_t nSize, const sockaddr_in& from) {
        SPacketView packet;
        if (ParsePacket(pData, nSize, packet)) {
            OnReceive(packet.nType, packet.pPayload, packet.nLength, from);
        }
    }
};

// A window that takes everything and remembers nothing: the core's calls all run.
class CFuzzWindow : public IMainWindow {
public:
    void ShowText(EShownText, const std::string&) override {}
    void ShowStatus(const SStatusSnapshot&) override {}
    void ShowSwitch(ESessionSwitch, bool) override {}
    void ShowLevel(ELevel, int) override {}
    void ShowMessage(const std::string&, const std::string&, EMessageIcon) override {}
    void ShowNotice(ENotice, const std::string&) override {}
    void ShowEvent(const SSessionEvent&) override {}
};

// One bound socket per sender, so what the session sends each of them can be read back.
struct SSenders {
    std::array<int, SENDERS> afd{};
    std::array<sockaddr_in, SENDERS> aAddr{};
    SSenders() {
        for (int i = 0; i < SENDERS; ++i) {
            afd[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t nLen = sizeof addr;
            if (afd[i] < 0 || bind(afd[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                getsockname(afd[i], reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
                std::abort();
            }
            aAddr[i] = addr;
        }
    }
    // Bytes of every datagram waiting at sender i; nFull counts "Server is FULL." answers.
    size_t Drain(int i, int& nFull) const {
        static uint8_t s_abBuf[65536];
        size_t nTotal = 0;
        for (;;) {
            const ssize_t n = recv(afd[i], s_abBuf, sizeof s_abBuf, MSG_DONTWAIT);
            if (n < 0) {
                return nTotal;
            }
            if (n >= 8 && s_abBuf[4] == PKT_SERVER_TEXT &&
                std::string(reinterpret_cast<const char*>(s_abBuf + 8),
                            strnlen(reinterpret_cast<const char*>(s_abBuf + 8),
                                    static_cast<size_t>(n) - 8)) == "Server is FULL.") {
                ++nFull;
            }
            nTotal += static_cast<size_t>(n);
        }
    }
    void DrainAll() const {
        int nFull = 0;
        for (int i = 0; i < SENDERS; ++i) {
            Drain(i, nFull);
        }
    }
};

// REC on in a private folder; the file is started afresh now and then so it stays small.
void KeepRecording(CSessionContext& ctx, unsigned nInput) {
    if (nInput % 4096 == 0 && ctx.m_bRecording.load()) {
        ToggleRecording(ctx, true);
    }
    if (!ctx.m_bRecording.load()) {
        ToggleRecording(ctx);
    }
}

void EnterPrivateFolder() {
    char szDir[] = "/tmp/talvane-fuzz-datagram.XXXXXX";
    if (mkdtemp(szDir) == nullptr || chdir(szDir) != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static CSessionContext s_ctx;
    static CFuzzSession s_session(s_ctx);
    static CVoicePlayout s_playout(s_ctx.m_nSpkVolume);
    static CAcmMp3Dec s_decoder;
    static CFuzzWindow s_window;
    static SSenders s_senders;
    static unsigned s_nInputs = 0;
    static time_t s_nFullSecond = 0;
    static int s_nFullInSecond = 0;
    static bool s_bWired = [] {
        SetDebugLogToSyslog(false);
        EnterPrivateFolder();
        s_decoder.Open(112);
        s_ctx.m_pPlayout = &s_playout;
        s_ctx.m_pDecoder = &s_decoder;
        s_ctx.m_pSender = &s_session.Sender();
        SetMainWindow(&s_window);
        s_session.Start(0);  // its socket sends the replies; nothing is sent to it
        if (s_session.WaitUntilBound() == 0) {
            std::abort();
        }
        return true;
    }();
    (void)s_bWired;
    if (nSize < 2) {
        return 0;
    }
    KeepRecording(s_ctx, ++s_nInputs);
    const uint8_t nSwitches = pData[0];
    s_ctx.m_bServerMode = (nSwitches & 1) != 0;
    s_ctx.m_bListen = (nSwitches & 2) != 0;
    s_ctx.m_bServerLink = (nSwitches & 4) != 0;
    if ((nSwitches & 8) != 0) {
        OnPresenceTick(s_ctx);
    }
    const int nSender = pData[1] % SENDERS;
    const sockaddr_in& from = s_senders.aAddr[nSender];
    s_senders.DrainAll();  // what the tick or earlier inputs sent is not this input's answer

    const bool bOutsider = s_ctx.m_ClientList.Find(from) == NO_SLOT;
    // Copy into an exact-size buffer so that any read past the datagram is caught.
    std::vector<uint8_t> datagram(pData + 2, pData + nSize);
    const bool bServer = s_ctx.m_bServerMode.load();
    s_session.Handle(datagram.data(), datagram.size(), from);

    int nFull = 0;
    const size_t nBack = s_senders.Drain(nSender, nFull);
    if (bServer && bOutsider && s_ctx.m_ClientList.Find(from) == NO_SLOT) {
        if (nFull > 0) {
            const time_t nNow = time(nullptr);
            s_nFullInSecond = nNow == s_nFullSecond ? s_nFullInSecond + nFull : nFull;
            s_nFullSecond = nNow;
            if (s_nFullInSecond > 2) {  // one a second; two when a second boundary falls between
                __builtin_trap();
            }
        } else if (nBack > datagram.size()) {
            __builtin_trap();  // an outsider made the server send more than it received
        }
    }
    // The device's side: whatever was received is played out (one ADPCM block's worth).
    static int16_t s_anOut[2 * 512];
    s_playout.Pull(s_anOut, 512);
    return 0;
}
