// Secure mode cost per datagram: sealing and opening a 140-byte ADPCM datagram (132-byte block)
// and a 600-byte MP3 datagram (592-byte payload), plus the one-off key derivation.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "CSecureSeal.h"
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

void BM_Seal(benchmark::State& state) {
    CSecureSeal sender(BenchKey());
    const size_t nPayload = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> payload(nPayload, 0x3C);
    std::vector<uint8_t> out(PACKET_HEADER_SIZE + SEAL_OVERHEAD + nPayload);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sender.Seal(PKT_VOICE_MP3, payload.data(),
                                             static_cast<int>(nPayload), out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nPayload));
}
BENCHMARK(BM_Seal)->Arg(132)->Arg(592);

// Every datagram opened must be fresh, so batches are sealed outside the timed part.
void BM_Unseal(benchmark::State& state) {
    constexpr size_t kBatch = 4096;
    CSecureSeal sender(BenchKey());
    CSecureSeal receiver(BenchKey());
    const size_t nPayload = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> payload(nPayload, 0x3C);
    const size_t nSize = PACKET_HEADER_SIZE + SEAL_OVERHEAD + nPayload;
    std::vector<uint8_t> batch(nSize * kBatch);
    size_t nNext = kBatch;
    for (auto _ : state) {
        if (nNext == kBatch) {
            state.PauseTiming();
            for (size_t i = 0; i < kBatch; ++i) {
                sender.Seal(PKT_VOICE_MP3, payload.data(), static_cast<int>(nPayload),
                            batch.data() + i * nSize, nSize);
            }
            nNext = 0;
            state.ResumeTiming();
        }
        SUnsealed out;
        const int nResult = receiver.Unseal(batch.data() + nNext++ * nSize, nSize, out);
        if (nResult != SEAL_OK) {
            state.SkipWithError("a fresh datagram was refused");
            break;
        }
        benchmark::DoNotOptimize(out.pPayload);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nPayload));
}
BENCHMARK(BM_Unseal)->Arg(132)->Arg(592);

// A refused datagram (wrong passphrase) costs the tag check; a replay is refused before it.
void BM_UnsealRefused(benchmark::State& state) {
    const bool bReplay = state.range(0) != 0;
    CSecureSeal sender(BenchKey());
    CSecureSeal receiver(BenchKey());
    SSecureKey otherKey;
    DeriveSecureKey("other", 5, BenchKey().nSecureCode, ESecureKeyCost::Minimum, otherKey);
    CSecureSeal stranger(otherKey);
    const std::vector<uint8_t> payload(132, 0x3C);
    std::vector<uint8_t> sealed(PACKET_HEADER_SIZE + SEAL_OVERHEAD + payload.size());
    (bReplay ? sender : stranger)
        .Seal(PKT_VOICE_ADPCM, payload.data(), 132, sealed.data(), sealed.size());
    std::vector<uint8_t> datagram = sealed;
    if (bReplay) {
        SUnsealed out;
        receiver.Unseal(datagram.data(), datagram.size(), out);
    }
    for (auto _ : state) {
        std::memcpy(datagram.data(), sealed.data(), sealed.size());
        SUnsealed out;
        benchmark::DoNotOptimize(receiver.Unseal(datagram.data(), datagram.size(), out));
    }
    state.SetLabel(bReplay ? "replay" : "wrong passphrase");
}
BENCHMARK(BM_UnsealRefused)->Arg(0)->Arg(1);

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
