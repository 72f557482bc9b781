#pragma once
// A deterministic speech-like test signal: voiced syllables (harmonics of a gliding 100..180 Hz
// pitch, shaped by two moving formants) of about 200 ms, separated by short quiet gaps with a
// little noise. Sampled at any rate, so the 22050 Hz and 48 kHz versions are the same sound.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

inline std::vector<int16_t> SpeechLike(int nRate, double dSeconds) {
    const size_t nCount = static_cast<size_t>(nRate * dSeconds);
    std::vector<int16_t> samples(nCount);
    const double dPi = 3.14159265358979323846;
    double dPhase = 0;
    uint32_t nNoise = 2463534242u;
    for (size_t i = 0; i < nCount; ++i) {
        const double t = static_cast<double>(i) / nRate;
        const double dSyllable = std::fmod(t, 0.26);
        const double dEnvelope = dSyllable < 0.2 ? std::sin(dPi * dSyllable / 0.2) : 0.0;
        const double dPitch = 140 + 40 * std::sin(2 * dPi * 0.7 * t);
        dPhase += 2 * dPi * dPitch / nRate;
        const double dF1 = 500 + 250 * std::sin(2 * dPi * 1.3 * t);
        const double dF2 = 1500 + 600 * std::sin(2 * dPi * 0.9 * t + 1);
        double dVoiced = 0;
        for (int h = 1; h * dPitch < 3800; ++h) {
            const double f = h * dPitch;
            const double dGain = 1.0 / (1 + std::pow((f - dF1) / 150, 2)) +
                                 0.5 / (1 + std::pow((f - dF2) / 250, 2)) + 0.02;
            dVoiced += dGain * std::sin(h * dPhase);
        }
        nNoise ^= nNoise << 13;
        nNoise ^= nNoise >> 17;
        nNoise ^= nNoise << 5;
        const double dHiss = (static_cast<double>(nNoise & 0xFFFF) / 32768.0 - 1.0) * 60;
        samples[i] = static_cast<int16_t>(6000 * dEnvelope * dVoiced + dHiss);
    }
    return samples;
}

// Normalised correlation of nCount samples of a and b (1 for the same waveform at any level).
inline double Correlation(const int16_t* a, const int16_t* b, size_t nCount) {
    double dAB = 0, dAA = 0, dBB = 0;
    for (size_t i = 0; i < nCount; ++i) {
        dAB += static_cast<double>(a[i]) * b[i];
        dAA += static_cast<double>(a[i]) * a[i];
        dBB += static_cast<double>(b[i]) * b[i];
    }
    return dAA > 0 && dBB > 0 ? dAB / std::sqrt(dAA * dBB) : 0.0;
}

// The lag 0..nMaxLag at which b matches a best, and that correlation.
inline double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                              int nMaxLag, int& nBestLag) {
    double dBest = -1;
    nBestLag = 0;
    const size_t nCount = std::min(a.size(), b.size()) - static_cast<size_t>(nMaxLag);
    for (int nLag = 0; nLag <= nMaxLag; ++nLag) {
        const double d = Correlation(a.data(), b.data() + nLag, nCount);
        if (d > dBest) {
            dBest = d;
            nBestLag = nLag;
        }
    }
    return dBest;
}

inline double Rms(const int16_t* p, size_t nCount) {
    double d = 0;
    for (size_t i = 0; i < nCount; ++i) {
        d += static_cast<double>(p[i]) * p[i];
    }
    return nCount > 0 ? std::sqrt(d / static_cast<double>(nCount)) : 0.0;
}
