// The server's relay path against a plain relay loop. One speaker and 15 listeners on 127.0.0.1:
// the speaker sends ADPCM blocks in bursts; a listener counts the relayed copies. Ours is a real
// CSessionSocket in the server role with all 16 clients in its roster; the baseline is a bare
// recvfrom + 15 x sendto loop on a thread of its own. Prints datagrams relayed per second and the
// ratio ours/baseline. Then the same relay in secure mode (every party links to the server by
// handshake; every datagram sealed by the speaker with its link keys, opened, and sealed again
// for each of the 15 listeners with that listener's keys) side by side with the plain one, three
// interleaved rounds each, the median of each: the cost ratio secure/plain.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "CLinkTable.h"
#include "CSessionSocket.h"
#include "DebugLog.h"
#include "PacketTypes.h"
#include "SessionState.h"
#include "TickCount.h"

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

// One party's side of secure mode: its link with the relay.
using LinkPtr = std::unique_ptr<CLinkTable>;

// Runs the handshake from fd with the relay; false when no response came.
bool Handshake(int fd, const sockaddr_in& relay, CLinkTable& links) {
    uint8_t abInit[CLinkTable::kReplyRoom];
    size_t nInit = 0;
    uint8_t abOut[64];
    links.Seal(relay, PKT_HELLO, nullptr, 0, abOut, sizeof abOut, GetTickCount(), abInit, &nInit);
    sendto(fd, abInit, nInit, 0, reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
    pollfd pfd{fd, POLLIN, 0};
    uint8_t buf[2048];
    const ssize_t n = poll(&pfd, 1, 2000) > 0 ? recv(fd, buf, sizeof buf, 0) : -1;
    SUnsealed unused;
    size_t nReply = 0;
    if (n > 0) {
        links.Receive(buf, static_cast<size_t>(n), relay, GetTickCount(), unused, abInit, &nReply);
    }
    return links.EstablishedLinks(GetTickCount()) == 1;
}

std::vector<uint8_t> Framed(CLinkTable* pLinks, const sockaddr_in& relay, int nType,
                            const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(PACKET_HEADER_SIZE + LINK_DATA_OVERHEAD + payload.size());
    if (pLinks == nullptr) {
        WritePacketHeader(out.data(), 0, nType, payload.size());
        std::copy(payload.begin(), payload.end(), out.begin() + PACKET_HEADER_SIZE);
        out.resize(PACKET_HEADER_SIZE + payload.size());
        return out;
    }
    uint8_t abInit[CLinkTable::kReplyRoom];
    size_t nInit = 0;
    const int n = pLinks->Seal(relay, nType, payload.data(), static_cast<int>(payload.size()),
                               out.data(), out.size(), GetTickCount(), abInit, &nInit);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Joins the roster as a client does: (in secure mode the handshake,) a hello, the server's
// address check back, and the hello again with the check as its second record.
void Join(int fd, const sockaddr_in& relay, CLinkTable* pLinks) {
    if (pLinks != nullptr && !Handshake(fd, relay, *pLinks)) {
        std::fprintf(stderr, "no handshake with the server\n");
        return;
    }
    std::vector<uint8_t> hello(2 * sizeof(PresenceRecord), 0x33);
    auto send = [&] {
        const std::vector<uint8_t> d = Framed(pLinks, relay, PKT_HELLO, hello);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
    };
    send();
    pollfd pfd{fd, POLLIN, 0};
    uint8_t buf[2048];
    const ssize_t n = poll(&pfd, 1, 2000) > 0 ? recv(fd, buf, sizeof buf, 0) : -1;
    SUnsealed check;
    if (pLinks != nullptr && n > 0) {
        uint8_t abReply[CLinkTable::kReplyRoom];
        size_t nReply = 0;
        if (pLinks->Receive(buf, static_cast<size_t>(n), relay, GetTickCount(), check, abReply,
                            &nReply) != SEAL_OK) {
            check = SUnsealed{};
        }
    }
    if (pLinks == nullptr &&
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

SVoiceSource SealedVoice(CLinkTable& links, const sockaddr_in& relay) {
    SVoiceSource source;
    source.bCycle = false;
    source.aDatagrams.reserve(kSealedPool);
    const std::vector<uint8_t> payload(132, 0x33);
    for (size_t i = 0; i < kSealedPool; ++i) {
        source.aDatagrams.push_back(Framed(&links, relay, PKT_VOICE_ADPCM, payload));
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
    if (bSecure) {
        server.SetSecureKey(&key);
    }
    server.Start(0);
    const int nPort = server.WaitUntilBound();
    ctx.m_pSender = &server.Sender();
    sockaddr_in relay = parties.speaker;
    relay.sin_port = htons(static_cast<uint16_t>(nPort));
    LinkPtr apLinks[1 + kListeners];
    for (LinkPtr& p : apLinks) {
        p = bSecure ? std::make_unique<CLinkTable>(key) : nullptr;
    }
    Join(parties.fdSpeaker, relay, apLinks[0].get());
    for (int i = 0; i < kListeners; ++i) {
        Join(parties.afdListener[i], relay, apLinks[1 + i].get());
    }
    // The speaker's voice is sealed in advance, so that sealing is not charged to the relay.
    SVoiceSource source = bSecure ? SealedVoice(*apLinks[0], relay) : PlainVoice();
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
    std::vector<double> aOurs;
    std::vector<double> aSecure;
    for (int nRound = 0; nRound < 3; ++nRound) {
        aOurs.push_back(MeasureOurs(parties, false));
        aSecure.push_back(MeasureOurs(parties, true));
        std::printf("round %d: plain %.0f, secure %.0f datagrams/s in\n", nRound + 1, aOurs.back(),
                    aSecure.back());
    }
    std::sort(aOurs.begin(), aOurs.end());
    std::sort(aSecure.begin(), aSecure.end());
    const double dOurs = aOurs[1];
    const double dSecure = aSecure[1];
    std::printf("baseline relay: %.0f datagrams/s in, %.0f out\n", dBaseline,
                dBaseline * kListeners);
    std::printf("our relay:      %.0f datagrams/s in, %.0f out\n", dOurs, dOurs * kListeners);
    std::printf("relay ratio ours/baseline: %.2f\n", dBaseline > 0 ? dOurs / dBaseline : 0.0);
    std::printf("secure relay:   %.0f datagrams/s in, %.0f out\n", dSecure, dSecure * kListeners);
    std::printf("secure cost ratio (plain rate / secure rate, medians): %.2f\n",
                dSecure > 0 ? dOurs / dSecure : 0.0);
    return 0;
}
