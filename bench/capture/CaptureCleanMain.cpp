// The capture-processing bench: makes noisy fixtures, runs a cleaning engine over them in the
// capture formats, and measures the result against the clean speech.
//
//   capture_clean mix CLEAN NOISE SNR_DB OUT     noise at SNR_DB below the speech's active level
//   capture_clean run ENGINE RATE CHANNELS BLOCK CLEAN NOISY [OUT]
//                                                ENGINE speex, webrtc or off; prints one row
//   capture_clean measure CLEAN TEST             TEST (any rate, any lag up to 20 s) against CLEAN
//
// WAV files are 16-bit PCM; stereo files are read as the mean of their channels.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CCaptureClean.h"
#include "PcmTrack.h"
#include "SpeechMeasures.h"
#include "Stoi.h"
#include "WavFile.h"

namespace {

bool WriteMono(const std::string& szPath, const std::vector<float>& af, int nRate) {
    FILE* pFile = std::fopen(szPath.c_str(), "wb");
    if (pFile == nullptr) {
        return false;
    }
    const SWaveFormat wfx = MakePcmFormat(1, nRate, 16);
    std::vector<int16_t> an(af.size());
    for (size_t i = 0; i < af.size(); ++i) {
        an[i] = static_cast<int16_t>(std::clamp(std::lrint(af[i]), -32768L, 32767L));
    }
    uint8_t aHeader[WAV_HEADER_BYTES];
    BuildWavHeader(aHeader, wfx, static_cast<uint32_t>(an.size() * 2));
    const bool bOk = std::fwrite(aHeader, 1, sizeof aHeader, pFile) == sizeof aHeader &&
                     std::fwrite(an.data(), 2, an.size(), pFile) == an.size();
    return std::fclose(pFile) == 0 && bOk;
}

// Root mean square of the samples, or 0 for an empty signal.
double Rms(const std::vector<float>& af) {
    double e = 0;
    for (float x : af) {
        e += static_cast<double>(x) * x;
    }
    return af.empty() ? 0 : std::sqrt(e / static_cast<double>(af.size()));
}

// Scales the noise so its RMS sits fSnrDb below the clean speech's active level, then adds it to
// the clean signal. Example: an active level of -26 dB gives fSpeech = 32768 × 10^-1.3 ≈ 1641; at
// 10 dB SNR the noise RMS target is ≈ 519, so fGain = 519 / Rms(noise).
int Mix(const char* pszClean, const char* pszNoise, double fSnrDb, const char* pszOut) {
    SPcmTrack clean, noise;
    if (!ReadPcmTrack(pszClean, clean) || !ReadPcmTrack(pszNoise, noise) ||
        clean.nRate != noise.nRate || noise.afSamples.empty()) {
        std::fprintf(stderr, "mix: two WAV files of one rate are needed\n");
        return 1;
    }
    const double fSpeech =
        32768.0 * std::pow(10.0, ActiveSpeechLevelDb(clean.afSamples, clean.nRate) / 20);
    const double fGain = fSpeech * std::pow(10.0, -fSnrDb / 20) / Rms(noise.afSamples);
    std::vector<float> af = clean.afSamples;
    for (size_t i = 0; i < af.size(); ++i) {
        // i % size loops noise that is shorter than the speech; the output always has the clean
        // signal's length.
        af[i] += static_cast<float>(fGain * noise.afSamples[i % noise.afSamples.size()]);
    }
    return WriteMono(pszOut, af, clean.nRate) ? 0 : 1;
}

// Largest absolute sample, or 0 for an empty signal.
float PeakOf(const std::vector<float>& af) {
    float fPeak = 0;
    for (float x : af) {
        fPeak = std::max(fPeak, std::fabs(x));
    }
    return fPeak;
}

// CPU time of the calling thread only, as seconds in a double.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// The second half of a signal, where the automatic gain has settled.
std::vector<float> SecondHalf(const std::vector<float>& af) {
    return std::vector<float>(af.begin() + static_cast<long>(af.size() / 2), af.end());
}

// Feeds the noisy track through the stage in blocks of nBlock frames. Each mono sample is copied
// into every channel, the block is processed in place, and channel 0 is kept. Trailing samples
// that do not fill a whole block are never processed. The output is then aligned to the clean
// track and one result row is printed.
int Run(int argc, char** argv) {
    const std::string szEngine = argv[2];
    const int nRate = std::atoi(argv[3]);
    const int nChannels = std::atoi(argv[4]);
    const int nBlock = std::atoi(argv[5]);
    SPcmTrack clean, noisy;
    if (!ReadPcmTrack(argv[6], clean) || !ReadPcmTrack(argv[7], noisy) || clean.nRate != nRate ||
        noisy.nRate != nRate) {
        std::fprintf(stderr, "run: both files must be %d Hz\n", nRate);
        return 1;
    }
    CCaptureClean stage;
    // With "off", Open is skipped. Any other name except "webrtc" opens the Speex engine.
    if (szEngine != "off" &&
        stage.Open(szEngine == "webrtc" ? ECleanEngine::Webrtc : ECleanEngine::Speex, nRate,
                   nChannels, nBlock) != 0) {
        std::fprintf(stderr, "run: %s cannot open at %d Hz\n", szEngine.c_str(), nRate);
        return 1;
    }
    const std::vector<float>& afIn = noisy.afSamples;
    std::vector<float> afOut;
    std::vector<int16_t> anBlock(static_cast<size_t>(nBlock * nChannels));
    double fCpu = 0;
    long nClipped = 0;
    for (size_t nAt = 0; nAt + nBlock <= afIn.size(); nAt += nBlock) {
        for (int i = 0; i < nBlock; ++i) {
            for (int c = 0; c < nChannels; ++c) {
                // The float-to-int16_t cast truncates toward zero.
                anBlock[i * nChannels + c] = static_cast<int16_t>(afIn[nAt + i]);
            }
        }
        // Only Process is inside the CPU timing; copying in and collecting the output are not
        // counted.
        const double fStart = ThreadCpuSeconds();
        stage.Process(anBlock.data());
        fCpu += ThreadCpuSeconds() - fStart;
        for (int i = 0; i < nBlock; ++i) {
            const int16_t n = anBlock[i * nChannels];
            // A channel-0 sample that sits exactly at either int16 limit is counted as clipped.
            nClipped += n == 32767 || n == -32768;
            afOut.push_back(n);
        }
    }
    // The delay is searched up to nRate / 20 samples, which is 50 ms; for example 2400 samples at
    // 48 kHz.
    const int nLag = FindLag(afIn, afOut, nRate / 20);
    const std::vector<float> afAligned = AlignTo(clean.afSamples, afOut, nLag);
    // Counts 10 ms periods in the output; at 48 kHz each period is 480 samples. Total CPU
    // microseconds divided by this count gives the per-10-ms figure.
    const double fTens = static_cast<double>(afOut.size()) / (nRate / 100.0);
    std::printf(
        "%-6s %5d %d %4d | segSNR %6.2f -> %6.2f | STOI %.3f -> %.3f | ASL %6.1f -> "
        "%6.1f dB | peak %6.1f dBFS clipped %ld | CPU %6.1f us/10ms | delay %5.2f ms "
        "(stated %5.2f)\n",
        szEngine.c_str(), nRate, nChannels, nBlock, SegmentalSnrDb(clean.afSamples, afIn, nRate),
        SegmentalSnrDb(clean.afSamples, afAligned, nRate), Stoi(clean.afSamples, afIn, nRate),
        Stoi(clean.afSamples, afAligned, nRate), ActiveSpeechLevelDb(SecondHalf(afIn), nRate),
        ActiveSpeechLevelDb(SecondHalf(afOut), nRate),
        20 * std::log10(std::max(1.0f, PeakOf(afOut)) / 32768.0), nClipped, fCpu * 1e6 / fTens,
        nLag * 1000.0 / nRate, stage.DelayFrames() * 1000.0 / nRate);
    if (argc > 8 && !WriteMono(argv[8], afOut, nRate)) {
        return 1;
    }
    return 0;
}

// Brings the test track to the clean track's rate and finds a lag of up to 20 s. It then aligns
// the test stretch by stretch and prints SNR, STOI, the test's level and the lag. A failed read
// returns 1 with no message.
int Measure(const char* pszClean, const char* pszTest) {
    SPcmTrack clean, test;
    if (!ReadPcmTrack(pszClean, clean) || !ReadPcmTrack(pszTest, test)) {
        return 1;
    }
    const std::vector<float> afTest = Resample(test.afSamples, test.nRate, clean.nRate);
    const int nLag = FindLag(clean.afSamples, afTest, clean.nRate * 20);
    // Stretches of 100 ms, each free to move 15 ms against the one before: the playout of a
    // received stream may skip or repeat a block now and then.
    const std::vector<float> afAligned =
        AlignPiecewise(clean.afSamples, afTest, nLag, clean.nRate / 10, clean.nRate * 15 / 1000);
    std::printf("segsnr %.2f stoi %.3f asl %.1f lag_ms %.1f\n",
                SegmentalSnrDb(clean.afSamples, afAligned, clean.nRate),
                Stoi(clean.afSamples, afAligned, clean.nRate),
                ActiveSpeechLevelDb(afTest, clean.nRate), nLag * 1000.0 / clean.nRate);
    return 0;
}

}  // namespace

// Chooses a mode from the verb together with the exact argument count; anything else prints the
// usage text and returns 2.
int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "mix") == 0) {
        return Mix(argv[2], argv[3], std::atof(argv[4]), argv[5]);
    }
    if ((argc == 8 || argc == 9) && std::strcmp(argv[1], "run") == 0) {
        return Run(argc, argv);
    }
    if (argc == 4 && std::strcmp(argv[1], "measure") == 0) {
        return Measure(argv[2], argv[3]);
    }
    std::fprintf(stderr,
                 "usage: capture_clean mix CLEAN NOISE SNR_DB OUT\n"
                 "       capture_clean run speex|webrtc|off RATE CHANNELS BLOCK CLEAN NOISY [OUT]\n"
                 "       capture_clean measure CLEAN TEST\n");
    return 2;
}
