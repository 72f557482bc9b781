#include "CaptureFilters.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void CHighPass::Open(int nRate, double fCornerHz) {
    // A fourth-order Butterworth is two second-order sections with these pole qualities.
    constexpr double AQ[2] = {0.54119610, 1.30656296};
    const double w = 2 * std::numbers::pi * fCornerHz / nRate;
    for (int i = 0; i < 2; ++i) {
        const double alpha = std::sin(w) / (2 * AQ[i]);
        const double c = std::cos(w);
        const double a0 = 1 + alpha;
        SBiquad& s = m_aStage[i];
        s.b0 = (1 + c) / 2 / a0;
        s.b1 = -(1 + c) / a0;
        s.b2 = s.b0;
        s.a1 = -2 * c / a0;
        s.a2 = (1 - alpha) / a0;
        s.z1 = s.z2 = 0;
    }
}

void CHighPass::Process(float* pSamples, int nCount) {
    for (SBiquad& s : m_aStage) {
        for (int i = 0; i < nCount; ++i) {
            const double x = pSamples[i];
            const double y = s.b0 * x + s.z1;
            s.z1 = s.b1 * x - s.a1 * y + s.z2;
            s.z2 = s.b2 * x - s.a2 * y;
            pSamples[i] = static_cast<float>(y);
        }
    }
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
