/*
 * Measures of processed speech against the clean original: an envelope-based active level, a
 * segmental SNR with a slowly varying gain taken off, lag search, single-lag and per-stretch
 * alignment, and resampling. The usual order is FindLag, then AlignTo or AlignPiecewise, and then
 * SegmentalSnrDb or Stoi on the aligned signal. AlignPiecewise ends in AlignTo with lag 0, so both
 * alignments apply the same least-squares gain. Resample runs libspeexdsp once over the whole
 * signal. The functions keep no state between calls.
 */
#include "SpeechMeasures.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>

#include "CrossCorrelation.h"

// Runs two cascaded one-pole smoothers as an envelope, with g = exp(-1/(0.03 × rate)); at 16 kHz g
// ≈ 0.99792. For each of the 200 thresholds it counts the samples where the envelope is at or
// above the threshold, or within the 200 ms hangover after it. The level is the total energy over
// the active count, taken at the first threshold where it comes within 15.9 dB of that threshold.
double ActiveSpeechLevelDb(const std::vector<float>& af, int nRate) {
    constexpr double MARGIN_DB = 15.9;
    constexpr int STEPS = 200;  // thresholds every 0.5 dB from -100 dB to 0 dB
    const double g = std::exp(-1.0 / (0.03 * nRate));
    const int nHang = static_cast<int>(0.2 * nRate);
    std::vector<double> afThreshold(STEPS);
    for (int j = 0; j < STEPS; ++j) {
        afThreshold[j] = 32768.0 * std::pow(10.0, (-100.0 + 0.5 * j) / 20);
    }
    std::vector<long> anActive(STEPS, 0);
    // The hangover counters start full, so samples before the envelope first reaches a threshold
    // are not counted as active for it.
    std::vector<int> anHang(STEPS, nHang);
    double q = 0, p = 0, fEnergy = 0;
    for (float x : af) {
        fEnergy += static_cast<double>(x) * x;
        q = g * q + (1 - g) * std::fabs(x);
        p = g * p + (1 - g) * q;
        for (int j = 0; j < STEPS; ++j) {
            if (p >= afThreshold[j]) {
                anActive[j]++;
                anHang[j] = 0;
            } else if (anHang[j] < nHang) {
                anActive[j]++;
                anHang[j]++;
            }
        }
    }
    if (fEnergy <= 0) {
        // An empty or all-zero signal gives -200.
        return -200;
    }
    double fPrevDiff = 0;
    // The thresholds rise with j, so the active counts can only fall; the loop stops once no
    // sample is active.
    for (int j = 0; j < STEPS; ++j) {
        if (anActive[j] == 0) {
            break;
        }
        const double fLevel = 10 * std::log10(fEnergy / anActive[j] / (32768.0 * 32768.0));
        const double fDiff = fLevel - 20 * std::log10(afThreshold[j] / 32768.0);
        if (fDiff <= MARGIN_DB) {
            if (j == 0) {
                return fLevel;
            }
            // Between the last threshold above the margin and this one.
            const double fPrevLevel =
                10 * std::log10(fEnergy / anActive[j - 1] / (32768.0 * 32768.0));
            // Linear interpolation to where the difference crosses the margin. Example: a previous
            // difference of 17.9 and a current one of 15.4 give t = 2 / 2.5 = 0.8.
            const double t = (fPrevDiff - MARGIN_DB) / (fPrevDiff - fDiff);
            return fPrevLevel + t * (fLevel - fPrevLevel);
        }
        fPrevDiff = fDiff;
    }
    // Reached when no threshold comes within the margin; the result is then the plain mean power
    // over all samples.
    return 10 * std::log10(fEnergy / static_cast<double>(af.size()) / (32768.0 * 32768.0));
}

double SegmentalSnrDb(const std::vector<float>& afClean, const std::vector<float>& afTest,
                      int nRate) {
    // Frames are 30 ms, which is 480 samples at 16 kHz; samples past the last whole frame of the
    // shorter signal are ignored.
    const size_t nFrame = static_cast<size_t>(nRate * 3 / 100);
    const size_t nFrames = std::min(afClean.size(), afTest.size()) / nFrame;
    constexpr size_t GAIN_SPAN = 16;  // frames either side: the gain is judged over about 1 s
    std::vector<double> afSignal(nFrames), afCross(nFrames);
    double fLoudest = 0;
    for (size_t f = 0; f < nFrames; ++f) {
        for (size_t i = f * nFrame; i < (f + 1) * nFrame; ++i) {
            afSignal[f] += static_cast<double>(afClean[i]) * afClean[i];
            afCross[f] += static_cast<double>(afClean[i]) * afTest[i];
        }
        fLoudest = std::max(fLoudest, afSignal[f]);
    }
    double fSum = 0;
    int nCounted = 0;
    for (size_t f = 0; f < nFrames; ++f) {
        // Frames more than 40 dB (energy × 1e-4) below the loudest clean frame are skipped.
        if (afSignal[f] <= fLoudest * 1e-4) {
            continue;
        }
        // The gain the test applied to the speech is cross / clean power (the noise, not
        // correlated with the speech, drops out); its inverse takes it off. The least-squares
        // fit of the test onto the clean (cross / test power) would also shrink the noise by
        // the Wiener factor and so hide part of it, most of all in the unprocessed input.
        double fCross = 0, fClean = 0;
        // Up to 33 frames centred on f, cut short at either end of the signal.
        for (size_t g = f > GAIN_SPAN ? f - GAIN_SPAN : 0; g < std::min(nFrames, f + GAIN_SPAN + 1);
             ++g) {
            fCross += afCross[g];
            fClean += afSignal[g];
        }
        // A cross term of zero or less gives gain 0; the noise then equals the clean energy, so
        // that frame scores 0 dB.
        const double fGain = fCross > 0 ? fClean / fCross : 0;
        double fNoise = 0;
        for (size_t i = f * nFrame; i < (f + 1) * nFrame; ++i) {
            const double e = afClean[i] - fGain * afTest[i];
            fNoise += e * e;
        }
        // The 1e-9 floor keeps an exact match finite; such a frame then clamps to 35.
        const double fSnr = 10 * std::log10(afSignal[f] / std::max(fNoise, 1e-9));
        fSum += std::clamp(fSnr, -10.0, 35.0);
        ++nCounted;
    }
    // If every frame was skipped, the result is 0.
    return nCounted > 0 ? fSum / nCounted : 0;
}

// Takes the index of the largest value among afCorr[0..nMaxLag], stopping early at the end of
// afCorr. Ties keep the smaller index, and index 0 wins if nothing is larger.
int FindLag(const std::vector<float>& afIn, const std::vector<float>& afOut, int nMaxLag) {
    const std::vector<double> afCorr = CrossCorrelate(afIn, afOut);
    int nBest = 0;
    for (int l = 1; l <= nMaxLag && l < static_cast<int>(afCorr.size()); ++l) {
        if (afCorr[l] > afCorr[nBest]) {
            nBest = l;
        }
    }
    return nBest;
}

std::vector<float> AlignTo(const std::vector<float>& afClean, const std::vector<float>& afTest,
                           int nLag) {
    // The output has the clean signal's length; positions with no test sample at i + nLag stay 0.
    std::vector<float> af(afClean.size(), 0.0f);
    for (size_t i = 0; i < af.size() && i + nLag < afTest.size(); ++i) {
        af[i] = afTest[i + nLag];
    }
    double fCross = 0, fPower = 0;
    for (size_t i = 0; i < af.size(); ++i) {
        fCross += static_cast<double>(af[i]) * afClean[i];
        fPower += static_cast<double>(af[i]) * af[i];
    }
    // Least-squares gain fitting af onto the clean signal; an all-zero af keeps a gain of 1.
    const float fGain = fPower > 0 ? static_cast<float>(fCross / fPower) : 1.0f;
    for (float& x : af) {
        x *= fGain;
    }
    return af;
}

// For each whole chunk, tries every lag within ±nSearch of the current one and keeps the one with
// the highest normalised correlation. The lag only moves when that correlation exceeds 0.3, and a
// new lag becomes the centre for the next chunk. Clean samples past the last whole chunk stay 0.
// Measure calls it at 48 kHz with a 4800-sample chunk and a 720-sample search.
std::vector<float> AlignPiecewise(const std::vector<float>& afClean,
                                  const std::vector<float>& afTest, int nLag, int nChunk,
                                  int nSearch) {
    std::vector<float> af(afClean.size(), 0.0f);
    const long nTest = static_cast<long>(afTest.size());
    for (size_t nAt = 0; nAt + nChunk <= afClean.size(); nAt += static_cast<size_t>(nChunk)) {
        double fBest = -2;
        int nBestLag = nLag;
        for (int l = nLag - nSearch; l <= nLag + nSearch; ++l) {
            const long nFrom = static_cast<long>(nAt) + l;
            // Candidate windows that would reach outside the test signal are skipped; if none
            // fits, the chunk keeps the incoming lag.
            if (nFrom < 0 || nFrom + nChunk > nTest) {
                continue;
            }
            const double r = NormalisedCorrelation(&afClean[nAt], &afTest[nFrom], nChunk);
            if (r > fBest) {
                fBest = r;
                nBestLag = l;
            }
        }
        if (fBest > 0.3) {  // a silent stretch keeps the lag it had
            nLag = nBestLag;
        }
        for (int i = 0; i < nChunk; ++i) {
            const long n = static_cast<long>(nAt) + nLag + i;
            // Positions outside the test signal are filled with 0.
            af[nAt + i] = n >= 0 && n < nTest ? afTest[n] : 0.0f;
        }
    }
    // Lag 0 here only applies one overall least-squares gain to the assembled signal.
    return AlignTo(afClean, af, 0);
}

// Returns the input unchanged when the rates match or it is empty. The output buffer is the scaled
// length plus 64, then cut to what the resampler wrote; for example 48000 samples from 48 kHz to
// 10 kHz gives a buffer of 10064.
std::vector<float> Resample(const std::vector<float>& af, int nFromRate, int nToRate) {
    if (nFromRate == nToRate || af.empty()) {
        return af;
    }
    int nErr = 0;
    SpeexResamplerState* pState = speex_resampler_init(1, static_cast<spx_uint32_t>(nFromRate),
                                                       static_cast<spx_uint32_t>(nToRate),
                                                       SPEEX_RESAMPLER_QUALITY_DESKTOP, &nErr);
    std::vector<float> afOut(af.size() * static_cast<size_t>(nToRate) / nFromRate + 64);
    spx_uint32_t nIn = static_cast<spx_uint32_t>(af.size());
    spx_uint32_t nOut = static_cast<spx_uint32_t>(afOut.size());
    // One call on channel 0 takes in the whole signal.
    speex_resampler_process_float(pState, 0, af.data(), &nIn, afOut.data(), &nOut);
    speex_resampler_destroy(pState);
    afOut.resize(nOut);
    return afOut;
}
