/*
 * Stoi truncates both signals to the shorter length, brings each to 10 kHz with To10k and picks
 * the frames where the clean signal carries speech. BandEnvelopes then computes one-third octave
 * envelopes of both signals for exactly those frames. SegmentCorrelation scores every run of 30
 * consecutive kept frames in every band, and the result is the mean of all these scores. Frame
 * selection looks at the clean signal alone, so both envelopes stay aligned frame for frame.
 */
#include "Stoi.h"

#include <algorithm>
#include <cmath>

#include "CrossCorrelation.h"

namespace {

constexpr int RATE = 10000;
constexpr int FRAME = 256;
constexpr int HOP = FRAME / 2;
constexpr int FFT_SIZE = 512;
constexpr int BANDS = 15;
constexpr double LOWEST_CENTRE_HZ = 150.0;
constexpr int SEGMENT = 30;  // frames per envelope segment (384 ms)
constexpr double DYNAMIC_RANGE_DB = 40.0;
constexpr double CLIP_DB =
    -15.0;  // the paper's beta: lower bound of the signal-to-distortion ratio

// Low-pass (windowed sinc, below 10 kHz's Nyquist) at the source rate, then linear steps to
// 10 kHz: the bands STOI looks at end at 4.3 kHz, so nothing above 5 kHz may fold down.
std::vector<double> To10k(const std::vector<float>& af, int nRate) {
    // Cut-off in cycles per sample of the source rate: at 22050 Hz it is 4600 / 22050 ≈ 0.209.
    const double fCut = 4600.0 / nRate;  // cycles per sample
    constexpr int HALF = 32;
    std::vector<double> aTaps(2 * HALF + 1);
    double fSum = 0;
    for (int k = -HALF; k <= HALF; ++k) {
        const double fSinc = k == 0 ? 2 * fCut : std::sin(2 * M_PI * fCut * k) / (M_PI * k);
        // Raised-cosine window over the 65 taps, divided by HALF + 1 so the outermost taps stay
        // nonzero.
        const double fWindow = 0.5 + 0.5 * std::cos(M_PI * k / (HALF + 1));
        aTaps[static_cast<size_t>(k + HALF)] = fSinc * fWindow;
        fSum += fSinc * fWindow;
    }
    std::vector<double> afLow(af.size());
    for (size_t i = 0; i < af.size(); ++i) {
        double f = 0;
        for (int k = -HALF; k <= HALF; ++k) {
            const long j = static_cast<long>(i) + k;
            if (j >= 0 && j < static_cast<long>(af.size())) {
                f += aTaps[static_cast<size_t>(k + HALF)] * af[static_cast<size_t>(j)];
            }
        }
        // Dividing by the taps' sum gives the filter a gain of 1 for a constant signal.
        afLow[i] = f / fSum;
    }
    // One second at 22050 Hz gives 10000 output samples; output sample 1 lies at source position
    // 2.205 and mixes afLow[2] and afLow[3] as 0.795 to 0.205.
    const size_t nOut = static_cast<size_t>(static_cast<double>(af.size()) * RATE / nRate);
    std::vector<double> afOut(nOut);
    for (size_t i = 0; i < nOut; ++i) {
        const double fAt = static_cast<double>(i) * nRate / RATE;
        const size_t j = static_cast<size_t>(fAt);
        const double fFrac = fAt - static_cast<double>(j);
        // The last source sample is held instead of reading past the end.
        const double fNext = j + 1 < afLow.size() ? afLow[j + 1] : afLow[j];
        afOut[i] = afLow[j] * (1 - fFrac) + fNext * fFrac;
    }
    return afOut;
}

// One-third octave band energies (amplitude, the root of the summed power) of every frame.
std::vector<std::vector<double>> BandEnvelopes(const std::vector<double>& af,
                                               const std::vector<size_t>& anFrames) {
    std::vector<double> aWindow(FRAME);
    for (int n = 0; n < FRAME; ++n) {
        // Hann window using (n + 1) / (FRAME + 1), so neither end is zero.
        aWindow[static_cast<size_t>(n)] = 0.5 - 0.5 * std::cos(2 * M_PI * (n + 1) / (FRAME + 1));
    }
    std::vector<std::vector<double>> aBands(BANDS, std::vector<double>(anFrames.size()));
    // Interleaved real and imaginary parts of FFT_SIZE points; each 256-sample frame is
    // zero-padded to 512.
    std::vector<double> aSpectrum(2 * FFT_SIZE);
    for (size_t m = 0; m < anFrames.size(); ++m) {
        std::fill(aSpectrum.begin(), aSpectrum.end(), 0.0);
        for (int n = 0; n < FRAME; ++n) {
            aSpectrum[static_cast<size_t>(2 * n)] =
                af[anFrames[m] + static_cast<size_t>(n)] * aWindow[static_cast<size_t>(n)];
        }
        Fft(aSpectrum, FFT_SIZE, false);
        for (int j = 0; j < BANDS; ++j) {
            // Bins lie 10000 / 512 ≈ 19.5 Hz apart. The lowest band, centred on 150 Hz, spans
            // about 133.6 to 168.4 Hz and takes bins 7 and 8; the top band (j = 14) is centred
            // near 3810 Hz and ends near 4277 Hz.
            const double fCentre = LOWEST_CENTRE_HZ * std::pow(2.0, j / 3.0);
            const double fLow = fCentre * std::pow(2.0, -1.0 / 6);
            const double fHigh = fCentre * std::pow(2.0, 1.0 / 6);
            double fPower = 0;
            for (int k = 0; k <= FFT_SIZE / 2; ++k) {
                const double fHz = static_cast<double>(k) * RATE / FFT_SIZE;
                if (fHz >= fLow && fHz < fHigh) {
                    const double re = aSpectrum[static_cast<size_t>(2 * k)];
                    const double im = aSpectrum[static_cast<size_t>(2 * k + 1)];
                    fPower += re * re + im * im;
                }
            }
            aBands[static_cast<size_t>(j)][m] = std::sqrt(fPower);
        }
    }
    return aBands;
}

// Correlation coefficient of x with y scaled to x's energy and clipped above it.
double SegmentCorrelation(const double* px, const double* py) {
    double fX2 = 0, fY2 = 0;
    for (int n = 0; n < SEGMENT; ++n) {
        fX2 += px[n] * px[n];
        fY2 += py[n] * py[n];
    }
    // Scales y to x's energy; a silent y stays 0 and then scores 0 below.
    const double fScale = fY2 > 0 ? std::sqrt(fX2 / fY2) : 0;
    // 1 + 10^(15/20) ≈ 6.62, so the scaled y is held to at most 6.62 times x in each frame.
    const double fClip = 1 + std::pow(10.0, -CLIP_DB / 20);
    double ay[SEGMENT];
    double fMeanX = 0, fMeanY = 0;
    for (int n = 0; n < SEGMENT; ++n) {
        ay[n] = std::min(py[n] * fScale, fClip * px[n]);
        fMeanX += px[n] / SEGMENT;
        fMeanY += ay[n] / SEGMENT;
    }
    double fXY = 0, fXX = 0, fYY = 0;
    for (int n = 0; n < SEGMENT; ++n) {
        fXY += (px[n] - fMeanX) * (ay[n] - fMeanY);
        fXX += (px[n] - fMeanX) * (px[n] - fMeanX);
        fYY += (ay[n] - fMeanY) * (ay[n] - fMeanY);
    }
    // Pearson correlation of x and the clipped y about their means; a constant segment in either
    // gives 0.
    return fXX > 0 && fYY > 0 ? fXY / std::sqrt(fXX * fYY) : 0;
}

}  // namespace

double Stoi(const std::vector<float>& afClean, const std::vector<float>& afDegraded, int nRate) {
    // Samples beyond the shorter signal are dropped from both.
    const size_t nLength = std::min(afClean.size(), afDegraded.size());
    const std::vector<double> x = To10k(
        std::vector<float>(afClean.begin(), afClean.begin() + static_cast<long>(nLength)), nRate);
    const std::vector<double> y = To10k(
        std::vector<float>(afDegraded.begin(), afDegraded.begin() + static_cast<long>(nLength)),
        nRate);
    // Frames where the clean speech sounds (within 40 dB of its loudest frame).
    std::vector<size_t> anStarts;
    std::vector<double> afEnergyDb;
    for (size_t i = 0; i + FRAME <= x.size(); i += HOP) {
        double f = 0;
        for (int n = 0; n < FRAME; ++n) {
            f += x[i + static_cast<size_t>(n)] * x[i + static_cast<size_t>(n)];
        }
        anStarts.push_back(i);
        // 1e-9 keeps log10 finite for an all-zero frame.
        afEnergyDb.push_back(10 * std::log10(f + 1e-9));
    }
    const double fLoudest =
        afEnergyDb.empty() ? 0 : *std::max_element(afEnergyDb.begin(), afEnergyDb.end());
    std::vector<size_t> anSpeech;
    for (size_t m = 0; m < anStarts.size(); ++m) {
        // 40 dB keeps frames with more than 1/10000 of the loudest frame's energy; the rest vanish
        // from both signals, so kept frames on either side of a pause become neighbours.
        if (afEnergyDb[m] > fLoudest - DYNAMIC_RANGE_DB) {
            anSpeech.push_back(anStarts[m]);
        }
    }
    if (anSpeech.size() < SEGMENT) {
        return -1;
    }
    const auto aX = BandEnvelopes(x, anSpeech);
    const auto aY = BandEnvelopes(y, anSpeech);
    double fSum = 0;
    long nCount = 0;
    for (int j = 0; j < BANDS; ++j) {
        // Segments slide by one frame: 100 kept frames give 71 segments per band, 1065
        // correlations in all.
        for (size_t m = SEGMENT; m <= anSpeech.size(); ++m) {
            fSum += SegmentCorrelation(&aX[static_cast<size_t>(j)][m - SEGMENT],
                                       &aY[static_cast<size_t>(j)][m - SEGMENT]);
            ++nCount;
        }
    }
    // At least 30 kept frames give at least one segment per band, so nCount is at least 15 here.
    return fSum / static_cast<double>(nCount);
}
