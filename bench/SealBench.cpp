// Secure mode cost per datagram: sealing and opening a 140-byte ADPCM datagram (132-byte block)
// and a 600-byte MP3 datagram (592-byte payload) through the link table, as the socket does;
// what a refused datagram costs; one whole handshake (what a cookie guards under load); and the
// one-off key derivation.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "CLinkTable.h"
#include "PacketTypes.h"

namespace {

const SSecureKey& BenchKey() {
    static const SSecureKey s_key = [] {
        SSecureKey key;
        static const char kPassphrase[] = "bench passphrase";
        DeriveSecureKey(kPassphrase, sizeof kPassphrase - 1, 0x2468ACE0, ESecureKeyCost::Minimum,
                        key);
        return key;
    }();
    return s_key;
}

constexpr uint32_t kNowMs = 1000;

sockaddr_in Address(uint16_t nPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(nPort);
    return a;
}

// Two ends with a confirmed link.
struct SPair {
    CLinkTable sender{BenchKey()};
    CLinkTable receiver{BenchKey()};
    sockaddr_in senderAddr = Address(1);
    sockaddr_in receiverAddr = Address(2);

    SPair() {
        uint8_t abOut[64];
        uint8_t abInit[CLinkTable::kReplyRoom];
        uint8_t abReply[CLinkTable::kReplyRoom];
        size_t nInit = 0;
        size_t nReply = 0;
        SUnsealed out;
        sender.Seal(receiverAddr, 0, nullptr, 0, abOut, sizeof abOut, kNowMs, abInit, &nInit);
        receiver.Receive(abInit, nInit, senderAddr, kNowMs, out, abReply, &nReply);
        sender.Receive(abReply, nReply, receiverAddr, kNowMs, out, abInit, &nInit);
        const int n = Seal(0, nullptr, 0, abOut, sizeof abOut);
        Open(abOut, static_cast<size_t>(n));
    }
    int Seal(int nType, const void* p, int n, uint8_t* pOut, size_t nOut) {
        uint8_t abInit[CLinkTable::kReplyRoom];
        size_t nInit = 0;
        return sender.Seal(receiverAddr, nType, p, n, pOut, nOut, kNowMs, abInit, &nInit);
    }
    int Open(uint8_t* p, size_t n) {
        SUnsealed out;
        uint8_t abReply[CLinkTable::kReplyRoom];
        size_t nReply = 0;
        return receiver.Receive(p, n, senderAddr, kNowMs, out, abReply, &nReply);
    }
};

void BM_Seal(benchmark::State& state) {
    SPair pair;
    const size_t nPayload = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> payload(nPayload, 0x3C);
    std::vector<uint8_t> out(PACKET_HEADER_SIZE + LINK_DATA_OVERHEAD + nPayload);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pair.Seal(PKT_VOICE_MP3, payload.data(),
                                           static_cast<int>(nPayload), out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nPayload));
}
BENCHMARK(BM_Seal)->Arg(132)->Arg(592);

// Every datagram opened must be fresh, so batches are sealed outside the timed part.
void BM_Open(benchmark::State& state) {
    constexpr size_t kBatch = 4096;
    SPair pair;
    const size_t nPayload = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> payload(nPayload, 0x3C);
    const size_t nSize = PACKET_HEADER_SIZE + LINK_DATA_OVERHEAD + nPayload;
    std::vector<uint8_t> batch(nSize * kBatch);
    size_t nNext = kBatch;
    for (auto _ : state) {
        if (nNext == kBatch) {
            state.PauseTiming();
            for (size_t i = 0; i < kBatch; ++i) {
                pair.Seal(PKT_VOICE_MP3, payload.data(), static_cast<int>(nPayload),
                          batch.data() + i * nSize, nSize);
            }
            nNext = 0;
            state.ResumeTiming();
        }
        if (pair.Open(batch.data() + nNext++ * nSize, nSize) != SEAL_OK) {
            state.SkipWithError("a fresh datagram was refused");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nPayload));
}
BENCHMARK(BM_Open)->Arg(132)->Arg(592);

// A forged datagram costs the tag check; a replay is refused before it.
void BM_OpenRefused(benchmark::State& state) {
    const bool bReplay = state.range(0) != 0;
    SPair pair;
    const std::vector<uint8_t> payload(132, 0x3C);
    std::vector<uint8_t> sealed(PACKET_HEADER_SIZE + LINK_DATA_OVERHEAD + payload.size());
    pair.Seal(PKT_VOICE_ADPCM, payload.data(), 132, sealed.data(), sealed.size());
    std::vector<uint8_t> datagram = sealed;
    if (bReplay) {
        pair.Open(datagram.data(), datagram.size());
    } else {
        sealed.back() ^= 1;
    }
    for (auto _ : state) {
        std::memcpy(datagram.data(), sealed.data(), sealed.size());
        benchmark::DoNotOptimize(pair.Open(datagram.data(), datagram.size()));
    }
    state.SetLabel(bReplay ? "replay" : "forged");
}
BENCHMARK(BM_OpenRefused)->Arg(0)->Arg(1);

// Initiation, response and completion: three X25519 operations and the hashing around them.
void BM_Handshake(benchmark::State& state) {
    for (auto _ : state) {
        SPair pair;
        benchmark::DoNotOptimize(&pair);
    }
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMicrosecond);

// Done once when the settings change; shown for scale.
void BM_DeriveInteractive(benchmark::State& state) {
    SSecureKey key;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DeriveSecureKey("bench passphrase", 16, 0x2468ACE0, ESecureKeyCost::Interactive, key));
    }
}
BENCHMARK(BM_DeriveInteractive)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
