/*
 * Computes STOI in four steps. Both signals are resampled to 10 kHz. Frames where the clean speech
 * is silent are dropped from both. Each signal is then split into 15 one-third-octave band
 * envelopes per 256-sample frame, using a 512-point FFT. The result is the mean, over bands and
 * 30-frame segments, of the correlation between the clean envelope and the scaled, clipped test
 * envelope. DropSilentFrames must come before BandEnvelopes: it leaves both signals the same
 * length, so their envelope frame counts match.
 */
#include "StoiMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "CrossCorrelation.h"
#include "SpeechMeasures.h"

namespace {

constexpr int RATE = 10000;  // Hz, the rate the measure is defined at
constexpr int FRAME = 256;   // samples per frame, hop FRAME / 2
constexpr int FFT_SIZE = 512;
constexpr int BANDS = 15;          // one-third octaves from 150 Hz
constexpr int SEGMENT = 30;        // frames per segment (384 ms)
constexpr double DYNAMIC_DB = 40;  // frames this far below the loudest are dropped
constexpr double CLIP_DB = -15;    // lower bound of the signal-to-distortion ratio

std::vector<double> Window() {
    // A Hann window of FRAME + 2 points without its two zero ends.
    std::vector<double> af(FRAME);
    for (int i = 0; i < FRAME; ++i) {
        // (i + 1) / (FRAME + 1) over i = 0..255 takes the inner 256 points of a 258-point Hann
        // window, leaving out its two zero ends.
        af[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 1) / (FRAME + 1));
    }
    return af;
}

// Drops the frames where the clean speech is more than DYNAMIC_DB below its loudest frame, from
// both signals, and joins the rest by overlap-add.
void DropSilentFrames(std::vector<float>& afX, std::vector<float>& afY) {
    const std::vector<double> w = Window();
    const size_t nLen = std::min(afX.size(), afY.size());
    std::vector<double> afEnergy;
    // The hop is 128 samples; samples after the last whole frame are dropped.
    for (size_t nAt = 0; nAt + FRAME <= nLen; nAt += FRAME / 2) {
        double e = 0;
        for (int i = 0; i < FRAME; ++i) {
            e += (w[i] * afX[nAt + i]) * (w[i] * afX[nAt + i]);
        }
        // The 1e-20 keeps the log finite for an all-zero frame.
        afEnergy.push_back(10 * std::log10(e + 1e-20));
    }
    if (afEnergy.empty()) {
        return;
    }
    const double fMax = *std::max_element(afEnergy.begin(), afEnergy.end());
    std::vector<float> afXo, afYo;
    size_t nOut = 0;
    for (size_t f = 0; f < afEnergy.size(); ++f) {
        if (afEnergy[f] < fMax - DYNAMIC_DB) {
            continue;
        }
        afXo.resize(nOut + FRAME, 0.0f);
        afYo.resize(nOut + FRAME, 0.0f);
        for (int i = 0; i < FRAME; ++i) {
            // Kept frames are laid 128 samples apart, so overlapping windowed halves add together.
            // Frames with index f come from offset f × 128 of the input.
            afXo[nOut + i] += static_cast<float>(w[i] * afX[f * FRAME / 2 + i]);
            afYo[nOut + i] += static_cast<float>(w[i] * afY[f * FRAME / 2 + i]);
        }
        nOut += FRAME / 2;
    }
    afX = std::move(afXo);
    afY = std::move(afYo);
}

// Band envelopes: aafBand[band][frame].
std::vector<std::vector<double>> BandEnvelopes(const std::vector<float>& af) {
    const std::vector<double> w = Window();
    int anLow[BANDS], anHigh[BANDS];
    for (int j = 0; j < BANDS; ++j) {
        const double fLow = 150 * std::pow(2.0, (2 * j - 1) / 6.0);
        const double fHigh = 150 * std::pow(2.0, (2 * j + 1) / 6.0);
        // Band edges are converted to FFT bins of 10000 / 512 ≈ 19.5 Hz. Band 0 runs from 133.6 Hz
        // (bin 6.84 → 7) to 168.4 Hz (bin 8.62 → 9). Band 14's upper edge, 5388 Hz, maps to bin
        // 276, beyond the k ≤ 256 (5 kHz) cap below.
        anLow[j] = static_cast<int>(std::lround(fLow * FFT_SIZE / RATE));
        anHigh[j] = static_cast<int>(std::lround(fHigh * FFT_SIZE / RATE));
    }
    std::vector<std::vector<double>> aaf(BANDS);
    // Interleaved real and imaginary parts for 512 complex points; the 256 windowed samples are
    // zero-padded.
    std::vector<double> a(2 * FFT_SIZE);
    for (size_t nAt = 0; nAt + FRAME <= af.size(); nAt += FRAME / 2) {
        std::fill(a.begin(), a.end(), 0.0);
        for (int i = 0; i < FRAME; ++i) {
            a[2 * i] = w[i] * af[nAt + i];
        }
        Fft(a, FFT_SIZE, false);
        for (int j = 0; j < BANDS; ++j) {
            double e = 0;
            for (int k = anLow[j]; k < anHigh[j] && k <= FFT_SIZE / 2; ++k) {
                e += a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
            }
            // Band amplitude is the square root of the summed bin power.
            aaf[j].push_back(std::sqrt(e));
        }
    }
    return aaf;
}

// Scales the test segment to the clean segment's energy and caps each value at 1 + 10^(15/20) ≈
// 6.62 times the clean value. It then returns the Pearson correlation. If the test segment is all
// zero, fAlpha is 0.
double SegmentCorrelation(const double* px, const double* py) {
    double fNormX = 0, fNormY = 0;
    for (int i = 0; i < SEGMENT; ++i) {
        fNormX += px[i] * px[i];
        fNormY += py[i] * py[i];
    }
    const double fAlpha = fNormY > 0 ? std::sqrt(fNormX / fNormY) : 0;
    const double fClip = 1 + std::pow(10.0, -CLIP_DB / 20);
    double y[SEGMENT];
    double fMeanX = 0, fMeanY = 0;
    for (int i = 0; i < SEGMENT; ++i) {
        y[i] = std::min(fAlpha * py[i], fClip * px[i]);
        fMeanX += px[i] / SEGMENT;
        fMeanY += y[i] / SEGMENT;
    }
    double fXY = 0, fXX = 0, fYY = 0;
    for (int i = 0; i < SEGMENT; ++i) {
        fXY += (px[i] - fMeanX) * (y[i] - fMeanY);
        fXX += (px[i] - fMeanX) * (px[i] - fMeanX);
        fYY += (y[i] - fMeanY) * (y[i] - fMeanY);
    }
    // A constant segment in either signal scores 0.
    return fXX > 0 && fYY > 0 ? fXY / std::sqrt(fXX * fYY) : 0;
}

}  // namespace

double Stoi(const std::vector<float>& afClean, const std::vector<float>& afTest, int nRate) {
    std::vector<float> afX = Resample(afClean, nRate, RATE);
    std::vector<float> afY = Resample(afTest, nRate, RATE);
    DropSilentFrames(afX, afY);
    const auto aafX = BandEnvelopes(afX);
    const auto aafY = BandEnvelopes(afY);
    // The frame count comes from the clean envelopes; after DropSilentFrames the test has the same
    // count.
    const int nFrames = static_cast<int>(aafX[0].size());
    double fSum = 0;
    int nCount = 0;
    // One segment ends at each frame from 30 onward, so neighbours overlap by 29 frames. With
    // fewer than 30 frames nothing is counted and the result is 0.
    for (int m = SEGMENT; m <= nFrames; ++m) {
        for (int j = 0; j < BANDS; ++j) {
            fSum += SegmentCorrelation(&aafX[j][m - SEGMENT], &aafY[j][m - SEGMENT]);
            ++nCount;
        }
    }
    return nCount > 0 ? fSum / nCount : 0;
}
