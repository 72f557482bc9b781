// Encode and decode speed of the MP3 path, as multiples of real time on one core
// ("x_realtime": seconds of 44100 Hz stereo audio processed per second).

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "CAcmMp3Dec.h"
#include "CMp3Enc.h"
#include "CMp3PlayDecoder.h"
#include "DebugLog.h"

namespace {

// Seconds of audio in one 1152-frame block at 44100 Hz (about 0.0261 s); each encode iteration
// adds this much audio to the x_realtime rate.
constexpr double BLOCK_SECONDS = 1152.0 / 44100.0;

// Ten seconds of speech-like test audio: a few drifting tones with a syllable-rate envelope.
std::vector<int16_t> MakeAudio() {
    // Ten seconds of frames; the vector holds interleaved left/right samples, so it is twice this
    // long.
    const int nFrames = 10 * 44100;
    std::vector<int16_t> an(2 * static_cast<size_t>(nFrames));
    const double pi2 = 2 * std::numbers::pi;
    for (int i = 0; i < nFrames; ++i) {
        const double t = i / 44100.0;
        // Envelope swings between 0 and 1 four times a second, giving syllable-like pulses.
        const double fEnv = 0.5 + 0.5 * std::sin(pi2 * 4 * t);
        // The tone amplitudes add up to 0.5 and the envelope is at most 1, so |f| stays at or
        // below 0.5 and scaling by 32767 cannot leave the int16 range.
        const double f = fEnv * (0.3 * std::sin(pi2 * (180 + 20 * std::sin(t)) * t) +
                                 0.15 * std::sin(pi2 * 720 * t) + 0.05 * std::sin(pi2 * 2500 * t));
        an[2 * i] = static_cast<int16_t>(f * 32767);
        an[2 * i + 1] = static_cast<int16_t>(0.8 * f * 32767);
    }
    return an;
}

// Output sink that drops the encoded data, so the encode benchmark times only the encoding.
int DiscardOutput(const void*, uint32_t) {
    return 0;
}

// Filled by BM_Mp3DecodeFrame and reused by BM_Mp3PlayDecodeUnit, so the latter depends on running
// after the former.
std::vector<std::vector<uint8_t>> g_aPayloads;
int CollectOutput(const void* pData, uint32_t nLength) {
    const auto* p = static_cast<const uint8_t*>(pData);
    g_aPayloads.emplace_back(p, p + nLength);
    return 0;
}

void BM_Mp3EncodeBlock(benchmark::State& state) {
    const std::vector<int16_t> anAudio = MakeAudio();
    CMp3Enc enc(TALVANE_GOGO_PATH);
    if (enc.Open(DiscardOutput, CMp3Enc::DEFAULT_KBPS) != 0) {
        state.SkipWithError("the encoder library did not open");
        return;
    }
    const size_t nBlock = CMp3Enc::BLOCK_BYTES / sizeof(int16_t);
    size_t nPos = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(enc.EncodeBlock(anAudio.data() + nPos, CMp3Enc::BLOCK_BYTES));
        // Moves on one block only if the block after that still fits; otherwise it wraps to 0, so
        // every read at nPos covers a whole block.
        nPos = nPos + 2 * nBlock <= anAudio.size() ? nPos + nBlock : 0;
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * BLOCK_SECONDS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3EncodeBlock);

void BM_Mp3DecodeFrame(benchmark::State& state) {
    {
        const std::vector<int16_t> anAudio = MakeAudio();
        CMp3Enc enc(TALVANE_GOGO_PATH);
        g_aPayloads.clear();
        if (enc.Open(CollectOutput, CMp3Enc::DEFAULT_KBPS) != 0) {
            state.SkipWithError("the encoder library did not open");
            return;
        }
        const size_t nBlock = CMp3Enc::BLOCK_BYTES / sizeof(int16_t);
        // Encodes whole blocks only; a trailing partial block is dropped.
        for (size_t i = 0; i + nBlock <= anAudio.size(); i += nBlock) {
            enc.EncodeBlock(anAudio.data() + i, CMp3Enc::BLOCK_BYTES);
        }
    }
    CAcmMp3Dec dec;
    dec.Open(CMp3Enc::DEFAULT_KBPS);
    size_t i = 0;
    int64_t nBytes = 0;
    for (auto _ : state) {
        const auto& ab = g_aPayloads[i];
        // DecodeFrame's return is counted as PCM bytes; the counter divides by 4 * 44100 (16-bit
        // stereo bytes per second) to get seconds of audio.
        nBytes += dec.DecodeFrame(ab.data(), static_cast<int>(ab.size()));
        i = i + 1 < g_aPayloads.size() ? i + 1 : 0;
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(nBytes) / (4 * 44100.0),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3DecodeFrame);

// The playout's decoder as the device's pull runs it: one payload fed, then its MPEG frames read
// one 1152-frame unit at a time. The time per iteration is the callback's cost per payload.
void BM_Mp3PlayDecodeUnit(benchmark::State& state) {
    if (g_aPayloads.empty()) {
        state.SkipWithError("run after BM_Mp3DecodeFrame, which encodes the payloads");
        return;
    }
    CMp3PlayDecoder dec;
    dec.Open();
    std::vector<int16_t> anUnit(2 * 1152);
    size_t i = 0;
    int64_t nFrames = 0;
    for (auto _ : state) {
        const auto& ab = g_aPayloads[i];
        dec.Feed(ab.data(), static_cast<int>(ab.size()));
        // Reads until the decoder has nothing left, because one payload may yield none, one or
        // several 1152-frame units.
        for (int n; (n = dec.Read(anUnit.data(), 1152)) > 0;) {
            nFrames += n;
        }
        i = i + 1 < g_aPayloads.size() ? i + 1 : 0;
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(nFrames) / 44100.0, benchmark::Counter::kIsRate);
    // Counts 1152-frame units as a rate and inverts it, giving the time spent per unit.
    state.counters["us_per_unit"] =
        benchmark::Counter(static_cast<double>(nFrames) / 1152.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mp3PlayDecodeUnit);

}  // namespace

int main(int argc, char** argv) {
    SetDebugLogToSyslog(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
