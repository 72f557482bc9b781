// The server's relay path against a plain relay loop. One speaker and 15 listeners on 127.0.0.1:
// the speaker sends ADPCM blocks in bursts; a listener counts the relayed copies. Ours is a real
// CSessionSocket in the server role with all 16 clients in its roster; the baseline is a bare
// recvfrom + 15 x sendto loop on a thread of its own. Prints datagrams relayed per second and the
// ratio ours/baseline.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "CSessionSocket.h"
#include "DebugLog.h"
#include "PacketTypes.h"
#include "SessionState.h"

namespace {

constexpr int kListeners = 15;
constexpr int kBurst = 32;
constexpr auto kRunTime = std::chrono::seconds(3);

int BoundSocket(sockaddr_in& addr) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t n = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n);
    int nBuf = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nBuf, sizeof nBuf);
    return fd;
}

std::vector<uint8_t> Packet(int nType, size_t nPayload) {
    std::vector<uint8_t> p(PACKET_HEADER_SIZE + nPayload, 0x33);
    WritePacketHeader(p.data(), 0, nType, nPayload);
    return p;
}

struct SParties {
    int fdSpeaker;
    sockaddr_in speaker;
    int afdListener[kListeners];
    sockaddr_in aListener[kListeners];

    SParties() {
        fdSpeaker = BoundSocket(speaker);
        for (int i = 0; i < kListeners; ++i) {
            afdListener[i] = BoundSocket(aListener[i]);
        }
    }
    ~SParties() {
        close(fdSpeaker);
        for (int fd : afdListener) {
            close(fd);
        }
    }
};

// Sends bursts to the relay at relayPort and counts what the last listener receives.
double MeasureRelayed(SParties& parties, const sockaddr_in& relay) {
    const std::vector<uint8_t> voice = Packet(PKT_VOICE_ADPCM, 132);
    const int fdCount = parties.afdListener[kListeners - 1];
    uint8_t buf[2048];
    long nRelayed = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < kRunTime) {
        for (int i = 0; i < kBurst; ++i) {
            sendto(parties.fdSpeaker, voice.data(), voice.size(), 0,
                   reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
        }
        for (int i = 0; i < kBurst; ++i) {
            pollfd pfd{fdCount, POLLIN, 0};
            if (poll(&pfd, 1, 200) <= 0) {
                break;
            }
            recv(fdCount, buf, sizeof buf, 0);
            ++nRelayed;
        }
        for (int j = 0; j < kListeners - 1; ++j) {  // keep the other listeners' queues short
            while (recv(parties.afdListener[j], buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
        }
    }
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(nRelayed) / dSeconds;
}

double MeasureOurs(SParties& parties) {
    CSessionContext ctx;
    ctx.m_bServerMode = true;
    CSessionSocket server(ctx);
    server.Start(0);
    const int nPort = server.WaitUntilBound();
    ctx.m_pSocket = &server;
    sockaddr_in relay = parties.speaker;
    relay.sin_port = htons(static_cast<uint16_t>(nPort));
    const std::vector<uint8_t> hello = Packet(PKT_HELLO, 40);
    sendto(parties.fdSpeaker, hello.data(), hello.size(), 0, reinterpret_cast<sockaddr*>(&relay),
           sizeof relay);
    for (int i = 0; i < kListeners; ++i) {
        sendto(parties.afdListener[i], hello.data(), hello.size(), 0,
               reinterpret_cast<sockaddr*>(&relay), sizeof relay);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Keep the roster and the channel alive as the once-a-second hellos would, without ticks.
    const double dRate = MeasureRelayed(parties, relay);
    server.Stop();
    ctx.m_pSocket = nullptr;
    return dRate;
}

double MeasureBaseline(SParties& parties) {
    sockaddr_in relay{};
    const int fdRelay = BoundSocket(relay);
    std::atomic<bool> bRun{true};
    std::thread loop([&] {
        uint8_t buf[65536];
        while (bRun.load()) {
            pollfd pfd{fdRelay, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t nFrom = sizeof from;
            ssize_t n =
                recvfrom(fdRelay, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &nFrom);
            for (int i = 0; n > 0 && i < kListeners; ++i) {
                sendto(fdRelay, buf, static_cast<size_t>(n), 0,
                       reinterpret_cast<const sockaddr*>(&parties.aListener[i]),
                       sizeof(sockaddr_in));
            }
        }
    });
    const double dRate = MeasureRelayed(parties, relay);
    bRun = false;
    loop.join();
    close(fdRelay);
    return dRate;
}

}  // namespace

int main() {
    SetDebugLogToSyslog(false);
    SParties parties;
    const double dBaseline = MeasureBaseline(parties);
    const double dOurs = MeasureOurs(parties);
    std::printf("baseline relay: %.0f datagrams/s in, %.0f out\n", dBaseline,
                dBaseline * kListeners);
    std::printf("our relay:      %.0f datagrams/s in, %.0f out\n", dOurs, dOurs * kListeners);
    std::printf("relay ratio ours/baseline: %.2f\n", dBaseline > 0 ? dOurs / dBaseline : 0.0);
    return 0;
}
