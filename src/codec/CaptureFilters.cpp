#include "CaptureFilters.h"

#include <algorithm>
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
