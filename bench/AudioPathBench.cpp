// CPU time the playback and capture paths take per second of audio, over the null backend (paced
// in real time like a device) and the WAV backend. Each case runs a few seconds of audio in real
// time and reports the whole process's CPU time (every thread: writer, playback or capture
// thread, device thread) divided by the seconds of audio: "cpu_per_audio_s" is the share of one
// core the path keeps busy.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "CWaveIn.h"
#include "CWaveOut.h"
#include "DebugLog.h"
#include "TickCount.h"

namespace {

constexpr double kAudioSeconds = 2.0;

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void SleepUntil(int64_t nNs) {
    timespec due{};
    due.tv_sec = static_cast<time_t>(nNs / 1000000000LL);
    due.tv_nsec = static_cast<long>(nNs % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

// The socket thread's part: one block of nBlockBytes (44100 Hz stereo) as each one falls due.
void Playback(benchmark::State& state, IWaveBackend& backend, int nBlockBytes) {
    const std::vector<char> block(static_cast<size_t>(nBlockBytes), 3);
    const int64_t nBlockNs = static_cast<int64_t>(nBlockBytes) * 1000000000LL / (44100 * 4);
    const int nBlocks = static_cast<int>(kAudioSeconds * 1e9 / static_cast<double>(nBlockNs));
    double fCpu = 0;
    int nDropped = 0;
    for (auto _ : state) {
        const double fCpuStart = ProcessCpuSeconds();
        {
            CWaveOut out(2, 44100, 16, backend);
            const int64_t nStart = MonotonicNanos();
            for (int i = 0; i < nBlocks; ++i) {
                SleepUntil(nStart + i * nBlockNs);
                nDropped += out.Write(block.data(), nBlockBytes) == nBlockBytes ? 0 : 1;
            }
        }
        fCpu += ProcessCpuSeconds() - fCpuStart;
    }
    state.counters["cpu_per_audio_s"] =
        fCpu / (static_cast<double>(state.iterations()) * kAudioSeconds);
    state.counters["dropped_blocks"] = nDropped;
}

class CCountingWaveIn : public CWaveIn {
public:
    using CWaveIn::CWaveIn;
    ~CCountingWaveIn() override { Shutdown(); }
    std::atomic<int64_t> m_nBytes{0};

protected:
    void OnData(IWaveDevice*, const SWaveHdr& hdr) override { m_nBytes += hdr.nBytesRecorded; }
};

void Capture(benchmark::State& state, IWaveBackend& backend, int nChannels, int nRate,
             int nBlockBytes) {
    const int64_t nWant = static_cast<int64_t>(kAudioSeconds * nRate * nChannels * 2);
    double fCpu = 0;
    for (auto _ : state) {
        const double fCpuStart = ProcessCpuSeconds();
        {
            CCountingWaveIn in(backend);
            if (in.Open(nChannels, nRate, 16, nBlockBytes) != 0 || in.Start() != 0) {
                state.SkipWithError("capture device did not open");
                return;
            }
            const int64_t nStart = MonotonicNanos();
            SleepUntil(nStart + static_cast<int64_t>(kAudioSeconds * 1e9));
            while (in.m_nBytes < nWant) {
                SleepUntil(MonotonicNanos() + 5000000);
            }
            in.Stop();
        }
        fCpu += ProcessCpuSeconds() - fCpuStart;
    }
    state.counters["cpu_per_audio_s"] =
        fCpu / (static_cast<double>(state.iterations()) * kAudioSeconds);
}

void BM_PlaybackAdpcmBlocks_Null(benchmark::State& s) {
    Playback(s, NullWaveBackend(), 2048);
}
void BM_PlaybackMp3Frames_Null(benchmark::State& s) {
    Playback(s, NullWaveBackend(), 4608);
}
void BM_PlaybackAdpcmBlocks_Wav(benchmark::State& s) {
    Playback(s, WavFileWaveBackend(), 2048);
}
void BM_CaptureAdpcmFormat_Null(benchmark::State& s) {
    Capture(s, NullWaveBackend(), 1, 22050, 512);
}
void BM_CaptureMp3Format_Null(benchmark::State& s) {
    Capture(s, NullWaveBackend(), 2, 44100, 4608);
}

BENCHMARK(BM_PlaybackAdpcmBlocks_Null)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaybackMp3Frames_Null)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaybackAdpcmBlocks_Wav)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureAdpcmFormat_Null)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureMp3Format_Null)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    SetDebugLogToSyslog(false);
    // The WAV case writes its timeline to a scratch file.
    setenv("TALVANE_AUDIO_OUT", "/tmp/talvane-bench-out.wav", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(getenv("TALVANE_AUDIO_OUT"));
    return 0;
}
