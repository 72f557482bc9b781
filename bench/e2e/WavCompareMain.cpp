// e2e_wav_compare: where and how well a sent speech file came out of a receiver's playback file.
// Both processes log the CLOCK_MONOTONIC time of their first sample, so the input's sample i was
// spoken at in_start + i / in_rate and the output's frame j was played at out_start + j /
// out_rate. The tool prints the mouth-to-ear lag found by cross-correlation, the normalised
// correlation, the intelligibility (STOI) of what came out, and the speech blocks that never
// came out, as "key value" lines.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PcmTrack.h"
#include "SpeechMatch.h"
#include "Stoi.h"

namespace {

struct SArgs {
    std::string szIn, szOut;
    double fInStart = -1, fOutStart = -1;  // seconds of CLOCK_MONOTONIC
    int nBlock = 256;                      // input frames per codec block
    double fMaxLagMs = 600, fMinLagMs = -50;
    std::string szBlocks;  // optional: one line per block written here
};

void Usage() {
    std::fprintf(
        stderr,
        "usage: e2e_wav_compare --in IN.wav --in-start S.NS --out OUT.wav --out-start "
        "S.NS [--block FRAMES] [--max-lag-ms MS] [--min-lag-ms MS] [--blocks BLOCKS.txt]\n");
}

bool ParseArgs(int argc, char** argv, SArgs& a) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string szKey = argv[i];
        const char* szVal = argv[i + 1];
        if (szKey == "--in") {
            a.szIn = szVal;
        } else if (szKey == "--out") {
            a.szOut = szVal;
        } else if (szKey == "--in-start") {
            a.fInStart = std::atof(szVal);
        } else if (szKey == "--out-start") {
            a.fOutStart = std::atof(szVal);
        } else if (szKey == "--block") {
            a.nBlock = std::atoi(szVal);
        } else if (szKey == "--max-lag-ms") {
            a.fMaxLagMs = std::atof(szVal);
        } else if (szKey == "--blocks") {
            a.szBlocks = szVal;
        } else if (szKey == "--min-lag-ms") {
            a.fMinLagMs = std::atof(szVal);
        } else {
            return false;
        }
    }
    return !a.szIn.empty() && !a.szOut.empty() && a.fInStart >= 0 && a.fOutStart >= 0 &&
           a.nBlock > 0 && a.fMaxLagMs > a.fMinLagMs;
}

double Ms(int nSamples, int nRate) {
    return 1000.0 * nSamples / nRate;
}

int Percentile(std::vector<int> an, double fShare) {
    if (an.empty()) {
        return 0;
    }
    std::sort(an.begin(), an.end());
    const size_t k = static_cast<size_t>(fShare * static_cast<double>(an.size() - 1) + 0.5);
    return an[k];
}

void Report(const SMatchResult& r, int nRate, double fInSeconds) {
    std::printf("rate %d\ninput_s %.3f\n", nRate, fInSeconds);
    std::printf("global_lag_ms %.2f\nglobal_corr %.4f\n", Ms(r.nGlobalLag, nRate), r.fGlobalCorr);
    const std::vector<int>& an = r.anActiveLag;
    std::printf("latency_ms %.2f\n", Ms(Percentile(an, 0.5), nRate));
    std::printf("latency_p05_ms %.2f\n", Ms(Percentile(an, 0.05), nRate));
    std::printf("latency_min_ms %.2f\nlatency_p95_ms %.2f\nlatency_max_ms %.2f\n",
                Ms(Percentile(an, 0.0), nRate), Ms(Percentile(an, 0.95), nRate),
                Ms(Percentile(an, 1.0), nRate));
    // The lag of the last tenth of the speech: a queue that keeps growing shows here.
    const size_t nTail = an.size() / 10;
    const std::vector<int> anTail(an.end() - static_cast<long>(nTail), an.end());
    std::printf("latency_final_ms %.2f\n", Ms(Percentile(anTail, 0.5), nRate));
    std::printf("correlation %.4f\n", r.fTrackedCorr);
    std::printf("blocks %d\nactive_blocks %d\nmissed_blocks %d\nlag_steps %d\n", r.nBlocks,
                r.nActiveBlocks, r.nMissedBlocks, r.nLagSteps);
}

// Silent gaps inside speech: runs of digital silence of at least 1 ms in the output where a
// speech block of the input lies at its lag (the input itself is not silent there). A starved
// device or a lost block that nothing filled shows here. A run over input quieter than
// QUIET_PEAK is listed but not counted: the codec rounds sound that quiet to zero (seen at word
// onsets when the input went through a sound server's resampler), which nobody hears as a gap.
constexpr float QUIET_PEAK = 100.0f;  // about -50 dBFS

void ReportGaps(const std::vector<float>& afIn, const std::vector<float>& afOut,
                const SMatchResult& r, const SMatchParams& p) {
    const int nMinRun = p.nRate / 1000;
    int nGaps = 0;
    int nGapSamples = 0;
    int nRun = 0;
    size_t nRunStart = 0;
    float fRunPeak = 0;  // the input's loudest sample over the run, full scale 1
    auto endRun = [&] {
        if (nRun >= nMinRun) {
            const bool bHeard = fRunPeak >= QUIET_PEAK;
            std::printf("gap_at_s %.4f %.1f ms input peak %.0f%s\n",
                        static_cast<double>(nRunStart) / p.nRate, Ms(nRun, p.nRate),
                        static_cast<double>(fRunPeak), bHeard ? "" : " (quiet: not counted)");
            if (bHeard) {
                ++nGaps;
                nGapSamples += nRun;
            }
        }
        nRun = 0;
        fRunPeak = 0;
    };
    for (size_t b = 0; b < r.anBlockLag.size(); ++b) {
        const bool bActive = r.afBlockCorr[b] != 0 || r.abMissed[b] != 0;
        if (!bActive) {
            endRun();
            continue;
        }
        for (int k = 0; k < p.nBlock; ++k) {
            const size_t nIn = b * static_cast<size_t>(p.nBlock) + static_cast<size_t>(k);
            const long nOut = static_cast<long>(nIn) + r.anBlockLag[b] - p.nMinLag;
            if (nIn >= afIn.size() || nOut < 0 || nOut >= static_cast<long>(afOut.size())) {
                continue;
            }
            if (afOut[static_cast<size_t>(nOut)] == 0.0f && afIn[nIn] != 0.0f) {
                nRunStart = nRun == 0 ? nIn : nRunStart;
                fRunPeak = std::max(fRunPeak, std::fabs(afIn[nIn]));
                ++nRun;
            } else {
                endRun();
            }
        }
    }
    endRun();
    std::printf("gaps_in_speech %d\ngap_ms_total %.1f\n", nGaps, Ms(nGapSamples, p.nRate));
}

// Block number, start (s of input), tracked lag (ms), best correlation, missed: for plotting and
// for finding where a run went wrong.
void WriteBlocks(const std::string& szPath, const SMatchResult& r, const SMatchParams& p) {
    FILE* pFile = std::fopen(szPath.c_str(), "w");
    if (pFile == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", szPath.c_str());
        return;
    }
    std::fprintf(pFile, "block start_s lag_ms corr missed\n");
    for (size_t b = 0; b < r.anBlockLag.size(); ++b) {
        std::fprintf(pFile, "%zu %.4f %.2f %.3f %d\n", b,
                     static_cast<double>(b) * p.nBlock / p.nRate, Ms(r.anBlockLag[b], p.nRate),
                     r.afBlockCorr[b], r.abMissed[b]);
    }
    std::fclose(pFile);
}

}  // namespace

int main(int argc, char** argv) {
    SArgs a;
    if (!ParseArgs(argc, argv, a)) {
        Usage();
        return 2;
    }
    SPcmTrack in, out;
    if (!ReadPcmTrack(a.szIn, in) || !ReadPcmTrack(a.szOut, out)) {
        return 1;
    }
    // Work at the input's rate: the output's frame j played at out_start + j / out_rate.
    const int nRate = in.nRate;
    const std::vector<float>& afIn = in.afSamples;
    const std::vector<float> afPlayed = ResampleLinear(out.afSamples, out.nRate, nRate);
    SMatchParams params;
    params.nRate = nRate;
    params.nBlock = a.nBlock;
    params.nMinLag = static_cast<int>(a.fMinLagMs * nRate / 1000);
    params.nMaxLag = static_cast<int>(a.fMaxLagMs * nRate / 1000);
    // Output index of the input's first sample at zero latency.
    const long nBase = std::lround((a.fInStart - a.fOutStart) * nRate);
    const size_t nStretch = afIn.size() + static_cast<size_t>(params.nMaxLag - params.nMinLag);
    std::vector<float> afOut(nStretch, 0.0f);
    long nCovered = 0;
    for (size_t i = 0; i < nStretch; ++i) {
        const long j = nBase + params.nMinLag + static_cast<long>(i);
        if (j >= 0 && j < static_cast<long>(afPlayed.size())) {
            afOut[i] = afPlayed[static_cast<size_t>(j)];
            ++nCovered;
        }
    }
    if (nCovered < static_cast<long>(afIn.size())) {
        std::fprintf(stderr, "the output file does not cover the input's time span\n");
        return 1;
    }
    const SMatchResult r = MatchSpeech(afIn, afOut, params);
    Report(r, nRate, static_cast<double>(afIn.size()) / nRate);
    ReportGaps(afIn, afOut, r, params);
    // What was heard, each block taken at its own lag: the delay's changes are not held
    // against intelligibility, what was lost, late or concealed is.
    std::vector<float> afHeard(afIn.size(), 0.0f);
    for (size_t i = 0; i < afIn.size(); ++i) {
        const size_t nBlock =
            std::min(i / static_cast<size_t>(params.nBlock), r.anBlockLag.size() - 1);
        const long j = static_cast<long>(i) + r.anBlockLag[nBlock] - params.nMinLag;
        if (j >= 0 && j < static_cast<long>(afOut.size())) {
            afHeard[i] = afOut[static_cast<size_t>(j)];
        }
    }
    std::printf("stoi %.4f\n", r.anBlockLag.empty() ? -1.0 : Stoi(afIn, afHeard, nRate));
    if (!a.szBlocks.empty()) {
        WriteBlocks(a.szBlocks, r, params);
    }
    return 0;
}
