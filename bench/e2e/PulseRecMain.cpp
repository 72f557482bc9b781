// e2e_pulse_rec: records sources of a PulseAudio server (44100 Hz stereo, raw s16le) and tells
// when each recording's first frame was captured, in CLOCK_MONOTONIC seconds.
//
// A recorder's start-up (process start, connecting, the stream's first fragment) takes tens to
// hundreds of milliseconds, so the time taken before starting it is no origin for its file.
// Instead every read gives one estimate: the next frame to read was captured latency ago, so
// frame 0 was captured at now - latency - frames read / rate. The median of all reads is the
// origin. Two sources recorded this way share one clock, whatever their start-up took.
//
// Usage: e2e_pulse_rec --server unix:PATH --seconds S --origins FILE SOURCE=OUT.raw ...
// FILE gets one line "SOURCE SECONDS SPREAD_MS" per source: the origin and how far the middle
// 90 % of the estimates lay apart.

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int RATE = 44100;
constexpr int CHANNELS = 2;
constexpr int CHUNK_FRAMES = 441;  // 10 ms per read

std::atomic<bool> g_bStop{false};

void OnSignal(int) {
    g_bStop = true;
}

double MonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct SRecording {
    std::string szSource, szOut;
    std::vector<double> afOrigins;
    std::string szError;
};

void Record(const std::string& szServer, double fUntil, SRecording& rec) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, RATE, CHANNELS};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = RATE / 200 * CHANNELS * 2;  // 5 ms fragments
    int nError = 0;
    pa_simple* pStream =
        pa_simple_new(szServer.c_str(), "e2e_pulse_rec", PA_STREAM_RECORD, rec.szSource.c_str(),
                      rec.szSource.c_str(), &spec, nullptr, &attr, &nError);
    if (pStream == nullptr) {
        rec.szError = pa_strerror(nError);
        return;
    }
    FILE* pFile = std::fopen(rec.szOut.c_str(), "wb");
    if (pFile == nullptr) {
        rec.szError = "cannot write " + rec.szOut;
        pa_simple_free(pStream);
        return;
    }
    std::vector<int16_t> aChunk(CHUNK_FRAMES * CHANNELS);
    int64_t nFrames = 0;
    while (!g_bStop && MonotonicSeconds() < fUntil) {
        if (pa_simple_read(pStream, aChunk.data(), aChunk.size() * 2, &nError) < 0) {
            rec.szError = pa_strerror(nError);
            break;
        }
        const double fNow = MonotonicSeconds();
        nFrames += CHUNK_FRAMES;
        const pa_usec_t nLatency = pa_simple_get_latency(pStream, &nError);
        if (nLatency != static_cast<pa_usec_t>(-1)) {
            rec.afOrigins.push_back(fNow - static_cast<double>(nLatency) * 1e-6 -
                                    static_cast<double>(nFrames) / RATE);
        }
        if (std::fwrite(aChunk.data(), 2, aChunk.size(), pFile) != aChunk.size()) {
            rec.szError = "write failed: " + rec.szOut;
            break;
        }
    }
    std::fclose(pFile);
    pa_simple_free(pStream);
}

// The estimates' median, and their p5..p95 spread. Single estimates scatter by tens of ms (the
// stream's latency is interpolated between the server's timing updates); the median of
// thousands does not, and what scatter is left is common to streams recorded side by side.
struct SOrigin {
    double fMedian = -1;
    double fSpreadMs = 0;
};

SOrigin OriginOf(std::vector<double> a) {
    SOrigin o;
    if (a.empty()) {
        return o;
    }
    std::sort(a.begin(), a.end());
    const auto At = [&](double f) { return a[static_cast<size_t>(f * (a.size() - 1))]; };
    o.fMedian = At(0.5);
    o.fSpreadMs = (At(0.95) - At(0.05)) * 1e3;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    std::string szServer, szOrigins;
    double fSeconds = 0;
    std::vector<SRecording> aRecordings;
    for (int i = 1; i < argc; ++i) {
        const std::string szArg = argv[i];
        if (szArg == "--server" && i + 1 < argc) {
            szServer = argv[++i];
        } else if (szArg == "--seconds" && i + 1 < argc) {
            fSeconds = std::atof(argv[++i]);
        } else if (szArg == "--origins" && i + 1 < argc) {
            szOrigins = argv[++i];
        } else if (const size_t nEq = szArg.find('='); nEq != std::string::npos && nEq > 0) {
            aRecordings.push_back({szArg.substr(0, nEq), szArg.substr(nEq + 1), {}, {}});
        } else {
            std::fprintf(stderr,
                         "usage: e2e_pulse_rec --server unix:PATH --seconds S "
                         "--origins FILE SOURCE=OUT.raw ...\n");
            return 2;
        }
    }
    if (szServer.empty() || szOrigins.empty() || fSeconds <= 0 || aRecordings.empty()) {
        std::fprintf(stderr, "e2e_pulse_rec: --server, --seconds, --origins and a source needed\n");
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    const double fUntil = MonotonicSeconds() + fSeconds;
    std::vector<std::thread> aThreads;
    for (SRecording& rec : aRecordings) {
        aThreads.emplace_back([&] { Record(szServer, fUntil, rec); });
    }
    for (std::thread& t : aThreads) {
        t.join();
    }
    FILE* pOrigins = std::fopen(szOrigins.c_str(), "w");
    if (pOrigins == nullptr) {
        std::fprintf(stderr, "e2e_pulse_rec: cannot write %s\n", szOrigins.c_str());
        return 1;
    }
    int nResult = 0;
    for (const SRecording& rec : aRecordings) {
        if (!rec.szError.empty() || rec.afOrigins.empty()) {
            std::fprintf(stderr, "e2e_pulse_rec: %s: %s\n", rec.szSource.c_str(),
                         rec.szError.empty() ? "nothing recorded" : rec.szError.c_str());
            nResult = 1;
            continue;
        }
        const SOrigin o = OriginOf(rec.afOrigins);
        std::fprintf(pOrigins, "%s %.6f %.2f\n", rec.szSource.c_str(), o.fMedian, o.fSpreadMs);
    }
    std::fclose(pOrigins);
    return nResult;
}
