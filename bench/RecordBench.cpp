// What REC costs the socket thread per received Opus payload: now one copy into the writer's
// ring (BM_RecordQueueOpusPayload, push and the writer's pop together), against the work it did
// itself before the writer thread existed: decode the payload and re-encode it into the Ogg file
// (BM_RecordOnSocketThreadBefore). Run both in one run and compare their times per payload.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "COggOpusRecorder.h"
#include "COpusVoiceDecoder.h"
#include "CRecordRing.h"
#include "OpusTestSupport.h"
#include "PacketTypes.h"
#include "SpeechLike.h"

namespace {

std::vector<Payload> Speech() {
    return EncodeAll(SpeechLike(OPUS_VOICE_RATE, 3.0), OPUS_VOICE_RATE);
}

// The sequence numbers run on across the repeated signal: one endless stream.
Payload& NextPayload(std::vector<Payload>& payloads, uint16_t& nSequence) {
    Payload& payload = payloads[nSequence % payloads.size()];
    payload[0] = static_cast<uint8_t>(nSequence >> 8);
    payload[1] = static_cast<uint8_t>(nSequence);
    ++nSequence;
    return payload;
}

void BM_RecordQueueOpusPayload(benchmark::State& state) {
    std::vector<Payload> payloads = Speech();
    CRecordRing ring;
    std::vector<uint8_t> abOut(CRecordRing::MAX_PAYLOAD);
    uint16_t nSequence = 0;
    int nType = 0;
    int nSpeaker = 0;
    for (auto _ : state) {
        const Payload& payload = NextPayload(payloads, nSequence);
        ring.Push(PKT_VOICE_OPUS, 0, payload.data(), static_cast<int>(payload.size()));
        benchmark::DoNotOptimize(ring.Pop(nType, nSpeaker, abOut.data()));
        ring.Wait();  // takes the push's post back, as the writer does
    }
}
BENCHMARK(BM_RecordQueueOpusPayload);

void BM_RecordOnSocketThreadBefore(benchmark::State& state) {
    std::vector<Payload> payloads = Speech();
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    COpusVoiceDecoder dec;
    COggOpusRecorder rec;
    if (payloads.empty() || fd < 0 || dec.Open() != 0 || rec.Open(fd) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    uint16_t nSequence = 0;
    for (auto _ : state) {
        const int nSamples = dec.Decode(NextPayload(payloads, nSequence));
        benchmark::DoNotOptimize(rec.Write(dec.Pcm(), nSamples));
    }
    rec.Close();
    close(fd);
}
BENCHMARK(BM_RecordOnSocketThreadBefore);

}  // namespace

BENCHMARK_MAIN();
