// The server's relay path against a plain relay loop. One speaker and 15 listeners on 127.0.0.1:
// the speaker sends ADPCM blocks in bursts; a listener counts the relayed copies. Ours is a real
// CSessionSocket in the server role with all 16 clients in its roster; the baseline is a bare
// recvfrom + 15 x sendto loop on a thread of its own. Prints datagrams relayed per second and the
// ratio ours/baseline. Then the same relay in secure mode (every datagram sealed by the speaker,
// opened, and sealed once again for the 15 listeners) side by side with the plain one, two
// interleaved rounds each, best of each: the cost ratio secure/plain.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "CSecureSeal.h"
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

constexpr size_t kSealedPool = 150000;  // more voice datagrams than one run sends

// What the speaker sends: one plain datagram again and again, or a pool sealed in advance (every
// sealed datagram has its own counter), so that sealing is not charged to the relay.
struct SVoiceSource {
    std::vector<std::vector<uint8_t>> aDatagrams;
    size_t nNext = 0;
    bool bCycle = true;

    const std::vector<uint8_t>* Next() {
        if (nNext == aDatagrams.size()) {
            if (!bCycle) {
                return nullptr;
            }
            nNext = 0;
        }
        return &aDatagrams[nNext++];
    }
};

SSecureKey BenchKey() {
    SSecureKey key;
    DeriveSecureKey("bench passphrase", 16, 0, ESecureKeyCost::Minimum, key);
    return key;
}

std::vector<uint8_t> Sealed(CSecureSeal& seal, int nType, size_t nPayload) {
    std::vector<uint8_t> payload(nPayload, 0x33);
    std::vector<uint8_t> out(PACKET_HEADER_SIZE + SEAL_OVERHEAD + nPayload);
    seal.Seal(nType, payload.data(), static_cast<int>(nPayload), out.data(), out.size());
    return out;
}

std::vector<uint8_t> Framed(CSecureSeal* pSeal, int nType, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(PACKET_HEADER_SIZE + SEAL_OVERHEAD + payload.size());
    if (pSeal == nullptr) {
        WritePacketHeader(out.data(), 0, nType, payload.size());
        std::copy(payload.begin(), payload.end(), out.begin() + PACKET_HEADER_SIZE);
        out.resize(PACKET_HEADER_SIZE + payload.size());
        return out;
    }
    const int n = pSeal->Seal(nType, payload.data(), static_cast<int>(payload.size()), out.data(),
                              out.size());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Joins the roster as a client does: a hello, the server's address check back, and the hello
// again with the check as its second record. pSeal: secure mode.
void Join(int fd, const sockaddr_in& relay, CSecureSeal* pSeal) {
    std::vector<uint8_t> hello(2 * sizeof(PresenceRecord), 0x33);
    auto send = [&] {
        const std::vector<uint8_t> d = Framed(pSeal, PKT_HELLO, hello);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
    };
    send();
    pollfd pfd{fd, POLLIN, 0};
    uint8_t buf[2048];
    const ssize_t n = poll(&pfd, 1, 2000) > 0 ? recv(fd, buf, sizeof buf, 0) : -1;
    SUnsealed check;
    if (pSeal != nullptr && n > 0 && pSeal->Unseal(buf, static_cast<size_t>(n), check) != SEAL_OK) {
        return;
    }
    if (pSeal == nullptr &&
        n == static_cast<ssize_t>(PACKET_HEADER_SIZE + sizeof(PresenceRecord))) {
        check.pPayload = buf + PACKET_HEADER_SIZE;
        check.nLength = static_cast<int>(sizeof(PresenceRecord));
    }
    if (check.nLength != static_cast<int>(sizeof(PresenceRecord))) {
        std::fprintf(stderr, "no address check from the server\n");
        return;
    }
    std::copy(check.pPayload, check.pPayload + check.nLength,
              hello.begin() + sizeof(PresenceRecord));
    send();
}

SVoiceSource PlainVoice() {
    return SVoiceSource{{Packet(PKT_VOICE_ADPCM, 132)}, 0, true};
}

SVoiceSource SealedVoice(CSecureSeal& seal) {
    SVoiceSource source;
    source.bCycle = false;
    source.aDatagrams.reserve(kSealedPool);
    for (size_t i = 0; i < kSealedPool; ++i) {
        source.aDatagrams.push_back(Sealed(seal, PKT_VOICE_ADPCM, 132));
    }
    return source;
}

// Sends bursts to the relay at relayPort and counts what the last listener receives.
double MeasureRelayed(SParties& parties, const sockaddr_in& relay, SVoiceSource& source) {
    const int fdCount = parties.afdListener[kListeners - 1];
    uint8_t buf[2048];
    long nRelayed = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < kRunTime) {
        int nSent = 0;
        for (; nSent < kBurst; ++nSent) {
            const std::vector<uint8_t>* pVoice = source.Next();
            if (pVoice == nullptr) {
                break;
            }
            sendto(parties.fdSpeaker, pVoice->data(), pVoice->size(), 0,
                   reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
        }
        if (nSent == 0) {
            break;  // the sealed pool is used up
        }
        for (int i = 0; i < nSent; ++i) {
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

double MeasureOurs(SParties& parties, bool bSecure) {
    CSessionContext ctx;
    ctx.m_bServerMode = true;
    CSessionSocket server(ctx);
    const SSecureKey key = BenchKey();
    CSecureSeal speakerSeal(key);
    CSecureSeal helloSeal(key);  // a sender of its own: the voice pool's counters come first
    if (bSecure) {
        server.InstallSeal(std::make_unique<CSecureSeal>(key));
    }
    SVoiceSource source = bSecure ? SealedVoice(speakerSeal) : PlainVoice();
    server.Start(0);
    const int nPort = server.WaitUntilBound();
    ctx.m_pSender = &server.Sender();
    sockaddr_in relay = parties.speaker;
    relay.sin_port = htons(static_cast<uint16_t>(nPort));
    CSecureSeal* pHelloSeal = bSecure ? &helloSeal : nullptr;
    Join(parties.fdSpeaker, relay, pHelloSeal);
    for (int i = 0; i < kListeners; ++i) {
        Join(parties.afdListener[i], relay, pHelloSeal);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Keep the roster and the channel alive as the once-a-second hellos would, without ticks.
    const double dRate = MeasureRelayed(parties, relay, source);
    server.Stop();
    ctx.m_pSender = nullptr;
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
    SVoiceSource source = PlainVoice();
    const double dRate = MeasureRelayed(parties, relay, source);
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
    double dOurs = 0;
    double dSecure = 0;
    for (int nRound = 0; nRound < 2; ++nRound) {
        dOurs = std::max(dOurs, MeasureOurs(parties, false));
        dSecure = std::max(dSecure, MeasureOurs(parties, true));
    }
    std::printf("baseline relay: %.0f datagrams/s in, %.0f out\n", dBaseline,
                dBaseline * kListeners);
    std::printf("our relay:      %.0f datagrams/s in, %.0f out\n", dOurs, dOurs * kListeners);
    std::printf("relay ratio ours/baseline: %.2f\n", dBaseline > 0 ? dOurs / dBaseline : 0.0);
    std::printf("secure relay:   %.0f datagrams/s in, %.0f out\n", dSecure, dSecure * kListeners);
    std::printf("secure cost ratio (plain rate / secure rate): %.2f\n",
                dSecure > 0 ? dOurs / dSecure : 0.0);
    return 0;
}
