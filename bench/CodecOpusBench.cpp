// The Opus voice mode's costs per 20 ms of speech, beside the ADPCM path for the same duration:
// receive (decode, gain, conversion to 44100 Hz stereo), send (capture -> payload, at both
// capture rates) and REC (re-encoding into an Ogg Opus file). The counter "per_20ms" gives the
// time per 20 ms of audio; "payload_kbps" the measured payload rate of the speech-like signal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "AdpcmCodec.h"
#include "COggOpusRecorder.h"
#include "GainAndUpsample.h"
#include "OpusTestSupport.h"
#include "SpeechLike.h"

namespace {

constexpr double SECONDS = 3.0;
constexpr int SPEAKER_DB = -6;  // a gain that scales, as a lowered speaker slider does

void SetPer20ms(benchmark::State& state, double dTwentyMsPerIteration) {
    state.counters["per_20ms"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * dTwentyMsPerIteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One payload per iteration; the sequence numbers run on across the repeated signal, so the
// decoder sees one endless stream rather than a new one at every repeat.
void BM_OpusDecodeToPlayback(benchmark::State& state) {
    std::vector<Payload> payloads =
        EncodeAll(SpeechLike(OPUS_VOICE_RATE, SECONDS), OPUS_VOICE_RATE);
    COpusVoiceDecoder dec;
    if (payloads.empty() || dec.Open() != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    uint16_t nSequence = 0;
    size_t nIndex = 0;
    for (auto _ : state) {
        Payload& payload = payloads[nIndex];
        payload[0] = static_cast<uint8_t>(nSequence >> 8);
        payload[1] = static_cast<uint8_t>(nSequence);
        int nPeak = 0;
        dec.Decode(payload);
        benchmark::DoNotOptimize(dec.ToPlayback(SPEAKER_DB, nPeak));
        ++nSequence;
        nIndex = (nIndex + 1) % payloads.size();
    }
    SetPer20ms(state, 1.0);
}
BENCHMARK(BM_OpusDecodeToPlayback);

// The ADPCM receive path for comparison: decode, gain and 2x upsampling of one 256-sample block
// (11.6 ms at 22050 Hz) per iteration.
void BM_AdpcmDecodeToPlayback(benchmark::State& state) {
    const std::vector<int16_t> speech = SpeechLike(22050, SECONDS);
    const size_t nBlocks = speech.size() / ADPCM_BLOCK_SAMPLES;
    std::vector<uint8_t> blocks(nBlocks * ADPCM_BLOCK_SIZE);
    int16_t nPredictor = 0;
    int nIndex = 0;
    for (size_t b = 0; b < nBlocks; ++b) {
        AdpcmEncode(&blocks[b * ADPCM_BLOCK_SIZE], &speech[b * ADPCM_BLOCK_SAMPLES],
                    ADPCM_BLOCK_SAMPLES, nPredictor, nIndex);
    }
    int16_t anWork[4 * ADPCM_BLOCK_SAMPLES];
    int32_t nCarry = 0;
    size_t nBlock = 0;
    for (auto _ : state) {
        AdpcmDecodePayload(anWork, &blocks[nBlock * ADPCM_BLOCK_SIZE], ADPCM_BLOCK_SIZE);
        benchmark::DoNotOptimize(ApplyGainAndPeak(anWork, ADPCM_BLOCK_SAMPLES, SPEAKER_DB));
        Upsample2xStereo(anWork, ADPCM_BLOCK_SAMPLES, nCarry);
        benchmark::DoNotOptimize(anWork);
        nBlock = (nBlock + 1) % nBlocks;
    }
    SetPer20ms(state, ADPCM_BLOCK_SAMPLES / (22050 * 0.020));
}
BENCHMARK(BM_AdpcmDecodeToPlayback);

// Arg: capture rate. One 20 ms worth of capture per iteration, fed in 256-sample buffers as
// the capture device delivers them at 22050 Hz.
void BM_OpusEncode(benchmark::State& state) {
    const int nRate = static_cast<int>(state.range(0));
    const std::vector<int16_t> speech = SpeechLike(nRate, SECONDS);
    const int nPerFrame = nRate / 50;
    COpusVoiceEncoder enc;
    if (enc.Open(nRate) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    uint8_t abPayload[OPUS_MAX_PAYLOAD_SIZE];
    double dBytes = 0;
    double dPayloads = 0;
    size_t nPos = 0;
    for (auto _ : state) {
        if (nPos + static_cast<size_t>(nPerFrame) > speech.size()) {
            nPos = 0;
        }
        const int16_t* p = &speech[nPos];
        int nLeft = nPerFrame;
        while (nLeft > 0) {
            const int n = enc.Feed(p, std::min(nLeft, 256));
            p += n;
            nLeft -= n;
            if (enc.HasFrame()) {
                const int nLength = enc.EncodePayload(abPayload, sizeof abPayload);
                dBytes += nLength > 0 ? nLength : 0;
                dPayloads += 1;
            }
        }
        nPos += static_cast<size_t>(nPerFrame);
    }
    SetPer20ms(state, 1.0);
    state.counters["payload_kbps"] = dPayloads > 0 ? dBytes * 8 / (dPayloads * 20) : 0;
}
BENCHMARK(BM_OpusEncode)->Arg(48000)->Arg(22050);

// REC: one decoded 20 ms frame re-encoded into an Ogg Opus file per iteration.
void BM_OggOpusRecorderWrite(benchmark::State& state) {
    const std::vector<int16_t> speech = SpeechLike(OPUS_VOICE_RATE, SECONDS);
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    COggOpusRecorder rec;
    if (fd < 0 || rec.Open(fd) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    size_t nPos = 0;
    for (auto _ : state) {
        if (nPos + OPUS_VOICE_FRAME_SAMPLES > speech.size()) {
            nPos = 0;
        }
        benchmark::DoNotOptimize(rec.Write(&speech[nPos], OPUS_VOICE_FRAME_SAMPLES));
        nPos += OPUS_VOICE_FRAME_SAMPLES;
    }
    rec.Close();
    close(fd);
    SetPer20ms(state, 1.0);
}
BENCHMARK(BM_OggOpusRecorderWrite);

}  // namespace

BENCHMARK_MAIN();
