// Samples per second through the voice DSP stages, one 256-sample block per iteration: ADPCM
// encode and decode, the volume stage at a gain that scales (-6 dB) and at 0 dB, and the 2x
// stereo upsampler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "AdpcmCodec.h"
#include "GainAndUpsample.h"

namespace {

// Sixty-four blocks of ADPCM_BLOCK_SAMPLES each make up the test signal; every benchmark steps
// through them with % BLOCKS, so the block after the last is the first again.
constexpr int BLOCKS =
    64;  // distinct blocks cycled through, so the branch predictor can't learn one

// Builds the same signal on every call, from a fixed seed: two sines plus uniform noise under a
// slow envelope between 0.2 and 1. Each benchmark therefore gets identical input.
std::vector<int16_t> MakeSpeechLike() {
    std::vector<int16_t> samples(static_cast<size_t>(BLOCKS * ADPCM_BLOCK_SAMPLES));
    uint32_t nNoise = 12345;
    for (size_t i = 0; i < samples.size(); ++i) {
        // A linear congruential step that wraps modulo 2^32. The top 12 bits, nNoise >> 20, fall
        // in 0..4095, so subtracting 2048 gives noise in -2048..2047.
        nNoise = nNoise * 1664525u + 1013904223u;
        const double dEnvelope = 0.2 + 0.8 * std::fabs(std::sin(static_cast<double>(i) * 0.0007));
        const double dValue = 9000 * std::sin(static_cast<double>(i) * 0.05) +
                              3000 * std::sin(static_cast<double>(i) * 0.37) +
                              static_cast<double>(static_cast<int>(nNoise >> 20) - 2048);
        // The largest magnitude is 9000 + 3000 + 2048 = 14048 before the envelope, which is at
        // most 1, so the cast to int16_t never wraps.
        samples[i] = static_cast<int16_t>(dEnvelope * dValue);
    }
    return samples;
}

// The library turns items into a rate, so the report reads as samples per second.
void SetSamplesPerSecond(benchmark::State& state, int nSamplesPerIteration) {
    state.SetItemsProcessed(state.iterations() * nSamplesPerIteration);
}

void BM_AdpcmEncode(benchmark::State& state) {
    const std::vector<int16_t> speech = MakeSpeechLike();
    uint8_t block[ADPCM_BLOCK_SIZE] = {};
    // The predictor and index carry over from block to block, so the encoder works as on one
    // continuous stream and not as a restart per block.
    int16_t nPredictor = 0;
    int nIndex = 0;
    size_t nBlock = 0;
    for (auto _ : state) {
        AdpcmEncode(block, &speech[nBlock * ADPCM_BLOCK_SAMPLES], ADPCM_BLOCK_SAMPLES, nPredictor,
                    nIndex);
        benchmark::DoNotOptimize(block);
        nBlock = (nBlock + 1) % BLOCKS;
    }
    SetSamplesPerSecond(state, ADPCM_BLOCK_SAMPLES);
}
BENCHMARK(BM_AdpcmEncode);

void BM_AdpcmDecode(benchmark::State& state) {
    const std::vector<int16_t> speech = MakeSpeechLike();
    std::vector<uint8_t> blocks(static_cast<size_t>(BLOCKS * ADPCM_BLOCK_SIZE));
    int16_t nPredictor = 0;
    int nIndex = 0;
    // Every block is encoded once, outside the timed loop, with the state chained; the loop then
    // times decoding alone.
    for (size_t b = 0; b < BLOCKS; ++b) {
        AdpcmEncode(&blocks[b * ADPCM_BLOCK_SIZE], &speech[b * ADPCM_BLOCK_SAMPLES],
                    ADPCM_BLOCK_SAMPLES, nPredictor, nIndex);
    }
    int16_t anOut[ADPCM_BLOCK_SAMPLES];
    size_t nBlock = 0;
    for (auto _ : state) {
        // The decoder is given only the block bytes and no state carried between calls.
        AdpcmDecodePayload(anOut, &blocks[nBlock * ADPCM_BLOCK_SIZE], ADPCM_BLOCK_SIZE);
        benchmark::DoNotOptimize(anOut);
        nBlock = (nBlock + 1) % BLOCKS;
    }
    SetSamplesPerSecond(state, ADPCM_BLOCK_SAMPLES);
}
BENCHMARK(BM_AdpcmDecode);

// Arg: dB. The stage rewrites the block each time, so every iteration starts from fresh input.
void BM_ApplyGainAndPeak(benchmark::State& state) {
    const std::vector<int16_t> speech = MakeSpeechLike();
    int16_t anWork[ADPCM_BLOCK_SAMPLES];
    const int nDb = static_cast<int>(state.range(0));
    size_t nBlock = 0;
    for (auto _ : state) {
        // The copy falls inside the timed loop and counts toward the result, because the stage
        // rewrites anWork.
        std::copy_n(&speech[nBlock * ADPCM_BLOCK_SAMPLES], ADPCM_BLOCK_SAMPLES, anWork);
        benchmark::DoNotOptimize(ApplyGainAndPeak(anWork, ADPCM_BLOCK_SAMPLES, nDb));
        benchmark::ClobberMemory();
        nBlock = (nBlock + 1) % BLOCKS;
    }
    SetSamplesPerSecond(state, ADPCM_BLOCK_SAMPLES);
}
// Three gains are timed, -6, 0 and 24 dB, each as its own benchmark row.
BENCHMARK(BM_ApplyGainAndPeak)->Arg(-6)->Arg(0)->Arg(24);

void BM_Upsample2xStereo(benchmark::State& state) {
    const std::vector<int16_t> speech = MakeSpeechLike();
    // There is room for the stereo output at twice the rate: 256 mono samples become 512 frames of
    // 2 channels, which is 1024 = 4 × 256 values, written over the input at the front.
    int16_t anWork[4 * ADPCM_BLOCK_SAMPLES];
    // Passed by reference and kept across calls, so state from the end of one block carries into
    // the next.
    int32_t nCarry = 0;
    size_t nBlock = 0;
    for (auto _ : state) {
        std::copy_n(&speech[nBlock * ADPCM_BLOCK_SAMPLES], ADPCM_BLOCK_SAMPLES, anWork);
        Upsample2xStereo(anWork, ADPCM_BLOCK_SAMPLES, nCarry);
        benchmark::DoNotOptimize(anWork);
        nBlock = (nBlock + 1) % BLOCKS;
    }
    SetSamplesPerSecond(state, ADPCM_BLOCK_SAMPLES);  // input (mono) samples
}
BENCHMARK(BM_Upsample2xStereo);

}  // namespace

BENCHMARK_MAIN();
