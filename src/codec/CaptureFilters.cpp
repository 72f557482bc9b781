#include "CaptureFilters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

void CHighPass::Open(int nRate, double fCornerHz) {
    const double w = 2 * std::numbers::pi * fCornerHz / nRate;
    const double alpha = std::sin(w) / std::numbers::sqrt2;  // Q = 1 / sqrt(2)
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    m_b0 = (1 + c) / 2 / a0;
    m_b1 = -(1 + c) / a0;
    m_b2 = m_b0;
    m_a1 = -2 * c / a0;
    m_a2 = (1 - alpha) / a0;
    m_z1 = m_z2 = 0;
}

void CHighPass::Process(float* pSamples, int nCount) {
    for (int i = 0; i < nCount; ++i) {
        const double x = pSamples[i];
        const double y = m_b0 * x + m_z1;
        m_z1 = m_b1 * x - m_a1 * y + m_z2;
        m_z2 = m_b2 * x - m_a2 * y;
        pSamples[i] = static_cast<float>(y);
    }
}

namespace {

// A whole second puts every probe on a bin of its own (1 Hz apart), so a strong harmonic does
// not leak into the probes beside a weak one; mains drifts by a small part of a bin.
constexpr double HUM_WINDOW_S = 1;
constexpr double HUM_SMOOTHING = 0.5;  // weight of the newest window
constexpr double HUM_ON_RATIO = 100;   // 20 dB above the neighbours
constexpr double HUM_OFF_RATIO = 10;
constexpr double HUM_NOTCH_WIDTH_HZ = 4;
// A tone weaker than this (its amplitude squared over 4, full scale 32768) is not worth a
// notch: about -84 dBFS.
constexpr double HUM_FLOOR = 1e-9 * 32768.0 * 32768.0;

}  // namespace

void CHumRemover::Open(int nRate) {
    m_nRate = nRate;
    m_nWindow = std::max(1, static_cast<int>(nRate * HUM_WINDOW_S));
    m_nFill = 0;
    for (int m = 0; m < 2; ++m) {
        for (int j = 0; j < PROBES; ++j) {
            const double w = 2 * std::numbers::pi * AMAINS_HZ[m] * (j + 1) / 2.0 / nRate;
            m_aProbe[m][j] = SProbe{2 * std::cos(w), 0, 0, 0};
        }
    }
    SetNotches(0, 0);
}

void CHumRemover::SetNotches(int nMains, unsigned uNotched) {
    for (int k = 0; k < HUM_HARMONICS; ++k) {
        const unsigned uBit = 1u << k;
        if (nMains == m_nMains && (uNotched & uBit) == (m_uNotched & uBit)) {
            continue;  // unchanged: keep its state
        }
        SBiquad& q = m_aNotch[k];
        q = SBiquad{};
        const double f = static_cast<double>(nMains > 0 ? AMAINS_HZ[nMains - 1] : 0) * (k + 1);
        if ((uNotched & uBit) == 0 || f <= 0 || f >= m_nRate / 2.0) {
            continue;  // passes unchanged
        }
        const double w = 2 * std::numbers::pi * f / m_nRate;
        const double alpha = std::sin(w) * HUM_NOTCH_WIDTH_HZ / (2 * f);  // Q = f / width
        const double a0 = 1 + alpha;
        q.b0 = 1 / a0;
        q.b1 = -2 * std::cos(w) / a0;
        q.b2 = q.b0;
        q.a1 = q.b1;
        q.a2 = (1 - alpha) / a0;
    }
    m_nMains = uNotched != 0 ? nMains : 0;
    m_uNotched = m_nMains != 0 ? uNotched : 0;
}

void CHumRemover::Process(float* pSamples, int nCount) {
    for (int nAt = 0; nAt < nCount;) {
        const int n = std::min(nCount - nAt, m_nWindow - m_nFill);
        Probe(pSamples + nAt, n);  // the input as it came, so a notched hum is still seen
        for (int k = 0; k < HUM_HARMONICS && m_uNotched != 0; ++k) {
            if (m_uNotched & (1u << k)) {
                for (int i = nAt; i < nAt + n; ++i) {
                    pSamples[i] = m_aNotch[k].Run(pSamples[i]);
                }
            }
        }
        nAt += n;
        m_nFill += n;
        if (m_nFill == m_nWindow) {
            Decide();
            m_nFill = 0;
        }
    }
}

void CHumRemover::Probe(const float* pSamples, int nCount) {
    for (auto& aProbe : m_aProbe) {
        for (SProbe& p : aProbe) {
            double s1 = p.s1, s2 = p.s2;
            for (int i = 0; i < nCount; ++i) {
                const double s0 = pSamples[i] + p.c * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            p.s1 = s1;
            p.s2 = s2;
        }
    }
}

void CHumRemover::Decide() {
    int nBest = 0;
    unsigned uBest = 0;
    double fBestPower = 0;
    for (int m = 0; m < 2; ++m) {
        SProbe* a = m_aProbe[m];
        for (int j = 0; j < PROBES; ++j) {
            SProbe& p = a[j];
            // Power per sample, so the floor does not depend on the window's length.
            const double fPower =
                (p.s1 * p.s1 + p.s2 * p.s2 - p.c * p.s1 * p.s2) / m_nWindow / m_nWindow;
            p.fPower += HUM_SMOOTHING * (fPower - p.fPower);
            p.s1 = p.s2 = 0;
        }
        unsigned uOn = 0;
        double fTonePower = 0;
        for (int k = 1; k <= HUM_HARMONICS; ++k) {
            const double fTone = a[2 * k - 1].fPower;
            const double fAround = (a[2 * k - 2].fPower + a[2 * k].fPower) / 2;
            const bool bWasOn = m_nMains == m + 1 && (m_uNotched & (1u << (k - 1)));
            if (fTone > HUM_FLOOR && fTone > fAround * (bWasOn ? HUM_OFF_RATIO : HUM_ON_RATIO)) {
                uOn |= 1u << (k - 1);
                fTonePower += fTone;
            }
        }
        if (std::popcount(uOn) >= 2 && fTonePower > fBestPower) {
            nBest = m + 1;
            uBest = uOn;
            fBestPower = fTonePower;
        }
    }
    SetNotches(nBest, uBest);
}

void CPeakLimiter::Open(int nRate, float fCeiling, double fReleaseMs) {
    m_fCeiling = fCeiling;
    m_fRelease = static_cast<float>(std::exp(-1000.0 / (fReleaseMs * nRate)));
    m_fEnvelope = 0;
}

void CPeakLimiter::Process(float* pSamples, int nCount) {
    for (int i = 0; i < nCount; ++i) {
        // The envelope is never below the sample, so the scaled sample stays under the ceiling.
        m_fEnvelope = std::max(std::fabs(pSamples[i]), m_fEnvelope * m_fRelease);
        if (m_fEnvelope > m_fCeiling) {
            pSamples[i] *= m_fCeiling / m_fEnvelope;
        }
    }
}
