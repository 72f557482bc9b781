// e2e_listener_sim: many simulated clients of one server on 127.0.0.1, each a UDP socket of its
// own that says hello once a second (LISTEN on) and counts what the server sends it. With
// --speak WAV (22050 Hz mono 16-bit) the first client also speaks: it encodes the file, looped,
// into ADPCM blocks and sends one every 256 samples of real time, as a client on the air does.
// Runs until SIGTERM/SIGINT or --seconds, then prints its counts as "key value" lines.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AdpcmCodec.h"
#include "LoopbackUdp.h"
#include "PacketTypes.h"
#include "PcmTrack.h"

namespace {

struct SConfig {
    int nServerPort = 0, nClients = 15;
    uint32_t nCode = 0;
    double fSeconds = 60;
    std::string szSpeak;  // WAV the first client speaks, empty: nobody speaks
};

struct SClient {
    int fd = -1;
    // Counts of datagrams this client received, split by packet type. A server text counted in
    // nFull is not also counted in nServerText.
    uint64_t nVoice = 0, nVoiceBytes = 0, nServerText = 0, nFull = 0, nBusy = 0, nOther = 0;
    PresenceRecord lastHello{};  // the last hello's first record, copied into the next hellos
};

// Reads the arguments as key-value pairs. An unknown key fails, while a trailing key with no value
// is ignored. --code is read with base 0, so 0x hex and leading-zero octal also work, and clients
// are limited to 1..64.
bool ParseArgs(int argc, char** argv, SConfig& c) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const char* v = argv[i + 1];
        if (k == "--server") {
            c.nServerPort = std::atoi(v);
        } else if (k == "--clients") {
            c.nClients = std::atoi(v);
        } else if (k == "--code") {
            c.nCode = static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
        } else if (k == "--seconds") {
            c.fSeconds = std::atof(v);
        } else if (k == "--speak") {
            c.szSpeak = v;
        } else {
            return false;
        }
    }
    return c.nServerPort > 0 && c.nClients > 0 && c.nClients <= 64 && c.fSeconds > 0;
}

void SendPacket(int fd, int nPort, uint32_t nCode, int nType, const uint8_t* pPayload,
                size_t nLen) {
    uint8_t ab[PACKET_HEADER_SIZE + 1024];
    WritePacketHeader(ab, nCode, nType, nLen);
    std::memcpy(ab + PACKET_HEADER_SIZE, pPayload, nLen);
    const sockaddr_in to = Loopback(nPort);
    sendto(fd, ab, PACKET_HEADER_SIZE + nLen, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void SendHello(const SClient& cl, int nIndex, const SConfig& c) {
    // The payload is two presence records. The first is this client's own, named sim00, sim01, ...
    // with LISTEN on. The second is the record from the server's last hello, all zeros until one
    // arrives.
    uint8_t abPayload[2 * sizeof(PresenceRecord)] = {};
    PresenceRecord rec{};
    std::snprintf(rec.szName, sizeof rec.szName, "sim%02d", nIndex);
    rec.bListen = 1;
    std::memcpy(abPayload, &rec, sizeof rec);
    std::memcpy(abPayload + sizeof rec, &cl.lastHello, sizeof cl.lastHello);
    SendPacket(cl.fd, c.nServerPort, c.nCode, PKT_HELLO, abPayload, sizeof abPayload);
}

void Receive(SClient& cl, uint32_t nCode) {
    uint8_t ab[RECV_BUFFER_SIZE];
    // MSG_DONTWAIT stops a stale readiness from blocking the whole poll loop; one datagram is read
    // per wakeup.
    const ssize_t n = recv(cl.fd, ab, sizeof ab, MSG_DONTWAIT);
    SPacketView view;
    // Datagrams that do not parse, or that carry another secure code, are dropped without being
    // counted, not even as nOther.
    if (n <= 0 || !ParsePacket(ab, static_cast<size_t>(n), view) || view.nSecureCode != nCode) {
        return;
    }
    switch (view.nType) {
        case PKT_VOICE_ADPCM:
        case PKT_VOICE_MP3:
            ++cl.nVoice;
            cl.nVoiceBytes += static_cast<uint64_t>(view.nLength);
            break;
        case PKT_SERVER_TEXT:
            // Replies that start with the 15 characters "Server is FULL." count as nFull; every
            // other server text counts as nServerText.
            ++(std::strncmp(reinterpret_cast<const char*>(view.pPayload), "Server is FULL.", 15) ==
                       0
                   ? cl.nFull
                   : cl.nServerText);
            break;
        case PKT_FLOOR_BUSY:
            ++cl.nBusy;
            break;
        case PKT_HELLO:  // the server's address check: the next hellos carry it back
            // Zeroing first means a payload shorter than a record leaves the rest of lastHello
            // zero rather than stale from an earlier hello.
            cl.lastHello = PresenceRecord{};
            std::memcpy(&cl.lastHello, view.pPayload,
                        std::min(sizeof cl.lastHello, static_cast<size_t>(view.nLength)));
            break;
        default:
            ++cl.nOther;
            break;
    }
}

// The speaker's blocks, made once: the whole file in ADPCM, sent round and round.
std::vector<uint8_t> EncodeSpeech(const std::string& szPath, size_t& nBlocks) {
    SPcmTrack track;
    nBlocks = 0;
    if (!ReadPcmTrack(szPath, track) || track.nRate != 22050 || track.nChannels != 1) {
        std::fprintf(stderr, "--speak needs a 22050 Hz mono 16-bit WAV file\n");
        return {};
    }
    // Only whole blocks are kept, so a trailing part block is dropped. A file shorter than one
    // block gives nBlocks 0, which main treats as failure.
    nBlocks = track.afSamples.size() / ADPCM_BLOCK_SAMPLES;
    std::vector<uint8_t> ab(nBlocks * ADPCM_BLOCK_SIZE, 0);
    int16_t an[ADPCM_BLOCK_SAMPLES];
    // Predictor and step index carry over from block to block, so the file is encoded as one
    // continuous stream instead of restarting at each block.
    int16_t nPredictor = 0;
    int nIndex = 0;
    for (size_t b = 0; b < nBlocks; ++b) {
        for (int i = 0; i < ADPCM_BLOCK_SAMPLES; ++i) {
            // The track is mono here, so each float is an exact 16-bit sample and the cast loses
            // nothing.
            an[i] = static_cast<int16_t>(track.afSamples[b * ADPCM_BLOCK_SAMPLES + i]);
        }
        AdpcmEncode(&ab[b * ADPCM_BLOCK_SIZE], an, ADPCM_BLOCK_SAMPLES, nPredictor, nIndex);
    }
    return ab;
}

void PrintCounts(const std::vector<SClient>& aClients, uint64_t nSpoken) {
    uint64_t nMin = UINT64_MAX, nMax = 0, nTotal = 0, nBytes = 0, nText = 0, nFull = 0, nBusy = 0;
    for (size_t i = 0; i < aClients.size(); ++i) {
        const SClient& cl = aClients[i];
        nText += cl.nServerText;
        nFull += cl.nFull;
        nBusy += cl.nBusy;
        // With a speaker, client 0 is left out of the listener figures, but its server texts, full
        // replies and busy replies are still counted above.
        if (i == 0 && nSpoken > 0) {
            continue;  // the speaker hears nothing of its own voice
        }
        nMin = std::min(nMin, cl.nVoice);
        nMax = std::max(nMax, cl.nVoice);
        nTotal += cl.nVoice;
        nBytes += cl.nVoiceBytes;
    }
    std::printf("clients %zu\nspoken_blocks %llu\n", aClients.size(),
                static_cast<unsigned long long>(nSpoken));
    std::printf("voice_per_listener_min %llu\nvoice_per_listener_max %llu\n",
                static_cast<unsigned long long>(nMin == UINT64_MAX ? 0 : nMin),
                static_cast<unsigned long long>(nMax));
    std::printf("voice_total %llu\nvoice_bytes %llu\n", static_cast<unsigned long long>(nTotal),
                static_cast<unsigned long long>(nBytes));
    std::printf("server_texts %llu\nfull_replies %llu\nbusy_replies %llu\n",
                static_cast<unsigned long long>(nText), static_cast<unsigned long long>(nFull),
                static_cast<unsigned long long>(nBusy));
}

}  // namespace

int main(int argc, char** argv) {
    SConfig c;
    if (!ParseArgs(argc, argv, c)) {
        std::fprintf(stderr,
                     "usage: e2e_listener_sim --server PORT [--clients 15] [--code N] "
                     "[--seconds 60] [--speak SPEECH22K.wav]\n");
        return 2;
    }
    size_t nSpeechBlocks = 0;
    const std::vector<uint8_t> abSpeech =
        c.szSpeak.empty() ? std::vector<uint8_t>{} : EncodeSpeech(c.szSpeak, nSpeechBlocks);
    // A speech file that fails to load or holds less than one block ends the run with status 1
    // before any socket is opened.
    if (!c.szSpeak.empty() && nSpeechBlocks == 0) {
        return 1;
    }
    InstallStopHandler();
    std::vector<SClient> aClients(static_cast<size_t>(c.nClients));
    std::vector<pollfd> aPoll;
    for (SClient& cl : aClients) {
        // On failure, the sockets opened so far are left for process exit to close.
        if ((cl.fd = OpenLoopbackUdp(0)) < 0) {
            return 1;
        }
        // aPoll[i] is pushed in step with aClients[i], so a poll index maps straight back to its
        // client.
        aPoll.push_back({cl.fd, POLLIN, 0});
    }
    const int64_t nStartNs = NowNs();
    const int64_t nEndNs = nStartNs + static_cast<int64_t>(c.fSeconds * 1e9);
    // This is the real time of one block, truncated to whole ns. With 256 samples per block, 1e9 *
    // 256 / 22050 gives 11609977 ns, about 86 blocks a second.
    const int64_t nBlockNs = 1000000000LL * ADPCM_BLOCK_SAMPLES / 22050;
    int64_t nNextHelloNs = nStartNs;
    uint64_t nSpoken = 0;
    while (!g_bStopRequested && NowNs() < nEndNs) {
        const int64_t nNow = NowNs();
        if (nNow >= nNextHelloNs) {
            for (size_t i = 0; i < aClients.size(); ++i) {
                SendHello(aClients[i], static_cast<int>(i), c);
            }
            // The next hello time moves on by one second from its previous value, not from now, so
            // a late loop catches up with back-to-back batches.
            nNextHelloNs += 1000000000LL;
        }
        // Speech starts after two hellos, once the server has every client in its roster.
        const int64_t nSpeakFromNs = nStartNs + 2000000000LL;
        // Block times are counted from a fixed origin as nSpoken * nBlockNs, so lateness does not
        // accumulate. A loop that wakes late sends all the blocks it owes in one burst, and the
        // modulo loops the file.
        while (nSpeechBlocks > 0 &&
               nNow >= nSpeakFromNs + static_cast<int64_t>(nSpoken) * nBlockNs) {
            const uint8_t* p = &abSpeech[(nSpoken % nSpeechBlocks) * ADPCM_BLOCK_SIZE];
            SendPacket(aClients[0].fd, c.nServerPort, c.nCode, PKT_VOICE_ADPCM, p,
                       ADPCM_BLOCK_SIZE);
            ++nSpoken;
        }
        // Wakes at the earliest of the next hello, the end of the run and the next block's send
        // time.
        int64_t nNextNs = std::min(nNextHelloNs, nEndNs);
        if (nSpeechBlocks > 0) {
            nNextNs = std::min(
                nNextNs,
                std::max(nSpeakFromNs, nSpeakFromNs + static_cast<int64_t>(nSpoken) * nBlockNs));
        }
        const int64_t nWaitNs = std::max<int64_t>(0, nNextNs - NowNs());
        const timespec wait{static_cast<time_t>(nWaitNs / 1000000000),
                            static_cast<long>(nWaitNs % 1000000000)};
        // A timeout, or an EINTR from a stop signal, just goes round the loop, whose condition
        // then sees the stop flag.
        if (ppoll(aPoll.data(), aPoll.size(), &wait, nullptr) > 0) {
            for (size_t i = 0; i < aPoll.size(); ++i) {
                if (aPoll[i].revents & POLLIN) {
                    Receive(aClients[i], c.nCode);
                }
            }
        }
    }
    PrintCounts(aClients, nSpoken);
    for (SClient& cl : aClients) {
        close(cl.fd);
    }
    return 0;
}
