// e2e_udp_impair: a UDP relay between one client and a server on 127.0.0.1 that loses, delays
// and reorders datagrams in both directions, standing in for a network emulator this kernel
// lacks. The client sends to --listen; the relay forwards to --to from a socket of its own and
// sends the server's answers back to the client's last address. Every datagram is lost with
// probability --loss, otherwise held for --delay-ms plus a uniform +-(--jitter-ms) of its own,
// so datagrams whose delays differ by more than their spacing overtake each other.
// Runs until SIGTERM/SIGINT or --seconds, then prints its counts as "key value" lines.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "LoopbackUdp.h"

namespace {

struct SConfig {
    int nListenPort = 0, nServerPort = 0;
    double fLoss = 0.05, fDelayMs = 20, fJitterMs = 10, fSeconds = 600;
    unsigned nSeed = 1;
    std::string szTrace;  // optional: one line per datagram received
};

struct SHeld {
    int64_t nDueNs;
    uint64_t nSeq;  // arrival order within its direction
    int nDir;       // 0: client to server, 1: server to client
    std::vector<uint8_t> abData;
    bool operator>(const SHeld& o) const { return nDueNs > o.nDueNs; }
};

struct SDirStats {
    uint64_t nIn = 0, nLost = 0, nOut = 0, nReordered = 0, nLastSentSeq = 0;
    uint64_t nVoiceLost = 0;  // of nLost: voice datagrams
};

bool ParseArgs(int argc, char** argv, SConfig& c) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const double v = std::atof(argv[i + 1]);
        if (k == "--listen") {
            c.nListenPort = static_cast<int>(v);
        } else if (k == "--to") {
            c.nServerPort = static_cast<int>(v);
        } else if (k == "--loss") {
            c.fLoss = v;
        } else if (k == "--delay-ms") {
            c.fDelayMs = v;
        } else if (k == "--jitter-ms") {
            c.fJitterMs = v;
        } else if (k == "--seconds") {
            c.fSeconds = v;
        } else if (k == "--trace") {
            c.szTrace = argv[i + 1];
        } else if (k == "--seed") {
            c.nSeed = static_cast<unsigned>(v);
        } else {
            return false;
        }
    }
    return c.nListenPort > 0 && c.nServerPort > 0 && c.fLoss >= 0 && c.fLoss <= 1 &&
           c.fJitterMs >= 0 && c.fDelayMs >= c.fJitterMs && c.fSeconds > 0;
}

class CImpairRelay {
public:
    explicit CImpairRelay(const SConfig& c) : m_c(c), m_rng(c.nSeed) {}
    ~CImpairRelay() {
        if (m_pTrace != nullptr) {
            std::fclose(m_pTrace);
        }
        for (int fd : {m_fdClient, m_fdServer}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    bool Open() {
        m_fdClient = OpenLoopbackUdp(m_c.nListenPort);
        m_fdServer = OpenLoopbackUdp(0);
        if (!m_c.szTrace.empty() && (m_pTrace = std::fopen(m_c.szTrace.c_str(), "w")) == nullptr) {
            std::perror(m_c.szTrace.c_str());
            return false;
        }
        return m_fdClient >= 0 && m_fdServer >= 0;
    }

    void Run() {
        const int64_t nEndNs = NowNs() + static_cast<int64_t>(m_c.fSeconds * 1e9);
        while (!g_bStopRequested && NowNs() < nEndNs) {
            pollfd aPoll[2] = {{m_fdClient, POLLIN, 0}, {m_fdServer, POLLIN, 0}};
            const timespec wait = WaitTime(nEndNs);
            if (ppoll(aPoll, 2, &wait, nullptr) > 0) {
                if (aPoll[0].revents & POLLIN) {
                    Receive(m_fdClient, 0);
                }
                if (aPoll[1].revents & POLLIN) {
                    Receive(m_fdServer, 1);
                }
            }
            SendDue();
        }
    }

    void Print() const {
        const char* aszDir[2] = {"up", "down"};
        for (int d = 0; d < 2; ++d) {
            const SDirStats& s = m_aStats[d];
            std::printf("%s_in %llu\n%s_lost %llu\n%s_out %llu\n%s_reordered %llu\n", aszDir[d],
                        static_cast<unsigned long long>(s.nIn), aszDir[d],
                        static_cast<unsigned long long>(s.nLost), aszDir[d],
                        static_cast<unsigned long long>(s.nOut), aszDir[d],
                        static_cast<unsigned long long>(s.nReordered));
        }
        for (int d = 0; d < 2; ++d) {
            std::printf("%s_voice_lost %llu\n", aszDir[d],
                        static_cast<unsigned long long>(m_aStats[d].nVoiceLost));
        }
        std::printf("held_max %zu\n", m_nHeldMax);
    }

private:
    timespec WaitTime(int64_t nEndNs) const {
        int64_t nUntil = nEndNs;
        if (!m_held.empty() && m_held.top().nDueNs < nUntil) {
            nUntil = m_held.top().nDueNs;
        }
        const int64_t nWait = std::max<int64_t>(0, std::min<int64_t>(nUntil - NowNs(), 200000000));
        return timespec{static_cast<time_t>(nWait / 1000000000),
                        static_cast<long>(nWait % 1000000000)};
    }

    void Receive(int fd, int nDir) {
        uint8_t ab[65536];
        sockaddr_in from{};
        socklen_t nFromLen = sizeof from;
        const ssize_t n =
            recvfrom(fd, ab, sizeof ab, 0, reinterpret_cast<sockaddr*>(&from), &nFromLen);
        if (n < 0) {
            return;
        }
        if (nDir == 0) {
            m_clientAddr = from;
            m_bHaveClient = true;
        }
        SDirStats& s = m_aStats[nDir];
        const uint64_t nSeq = ++s.nIn;
        if (m_pTrace != nullptr) {
            // Arrival time (ns of CLOCK_MONOTONIC), direction, packet type, datagram bytes.
            std::fprintf(m_pTrace, "%lld %s %d %zd\n", static_cast<long long>(NowNs()),
                         nDir == 0 ? "up" : "down", n > 4 ? ab[4] : -1, n);
        }
        if (std::uniform_real_distribution<double>(0, 1)(m_rng) < m_c.fLoss) {
            ++s.nLost;
            // Voice types (ADPCM 240, MP3 241, Opus 242) sit at byte 4 of the header.
            s.nVoiceLost += n > 4 && ab[4] >= 240 && ab[4] <= 242 ? 1 : 0;
            return;
        }
        const double fMs = m_c.fDelayMs + std::uniform_real_distribution<double>(
                                              -m_c.fJitterMs, m_c.fJitterMs)(m_rng);
        m_held.push({NowNs() + static_cast<int64_t>(fMs * 1e6), nSeq, nDir,
                     std::vector<uint8_t>(ab, ab + n)});
        m_nHeldMax = std::max(m_nHeldMax, m_held.size());
    }

    void SendDue() {
        const sockaddr_in server = Loopback(m_c.nServerPort);
        while (!m_held.empty() && m_held.top().nDueNs <= NowNs()) {
            const SHeld& h = m_held.top();
            SDirStats& s = m_aStats[h.nDir];
            if (h.nSeq < s.nLastSentSeq) {
                ++s.nReordered;
            }
            s.nLastSentSeq = std::max(s.nLastSentSeq, h.nSeq);
            const sockaddr_in* pTo = h.nDir == 0 ? &server : &m_clientAddr;
            if (h.nDir == 0 || m_bHaveClient) {
                const int fd = h.nDir == 0 ? m_fdServer : m_fdClient;
                sendto(fd, h.abData.data(), h.abData.size(), 0,
                       reinterpret_cast<const sockaddr*>(pTo), sizeof *pTo);
                ++s.nOut;
            }
            m_held.pop();
        }
    }

    SConfig m_c;
    std::mt19937 m_rng;
    int m_fdClient = -1;  // bound to 127.0.0.1:--listen, faces the client
    int m_fdServer = -1;  // ephemeral port, faces the server
    sockaddr_in m_clientAddr{};
    bool m_bHaveClient = false;
    std::priority_queue<SHeld, std::vector<SHeld>, std::greater<SHeld>> m_held;
    FILE* m_pTrace = nullptr;
    size_t m_nHeldMax = 0;  // datagrams held at once, the relay's own queue bound
    SDirStats m_aStats[2];
};

}  // namespace

int main(int argc, char** argv) {
    SConfig c;
    if (!ParseArgs(argc, argv, c)) {
        std::fprintf(stderr,
                     "usage: e2e_udp_impair --listen PORT --to SERVERPORT [--loss 0.05] "
                     "[--delay-ms 20] [--jitter-ms 10] [--seed N] [--seconds S] [--trace FILE]\n");
        return 2;
    }
    InstallStopHandler();
    CImpairRelay relay(c);
    if (!relay.Open()) {
        return 1;
    }
    std::printf("relay 127.0.0.1:%d -> 127.0.0.1:%d loss %.3f delay %.1f +- %.1f ms seed %u\n",
                c.nListenPort, c.nServerPort, c.fLoss, c.fDelayMs, c.fJitterMs, c.nSeed);
    std::fflush(stdout);
    relay.Run();
    relay.Print();
    return 0;
}
