#include "GainAndUpsample.h"

#include <algorithm>
#include <cmath>

namespace {

// Beyond +-400 dB every non-zero sample clips, or truncates to 0, just as it would with the exact
// factor; the bound keeps the factor finite and non-zero, so 0 * factor is never NaN.
constexpr int GAIN_DB_LIMIT = 400;

}  // namespace

int ApplyGainAndPeak(int16_t* pSamples, int nCount, int nDb) {
    if (nCount <= 0) {
        return 0;
    }
    const double dFactor = std::pow(10.0, std::clamp(nDb, -GAIN_DB_LIMIT, GAIN_DB_LIMIT) / 20.0);
    int nPeak = 0;
    for (int i = 0; i < nCount; ++i) {
        // Clipping the product at the integer bounds before truncating gives the same value as
        // truncating first, and keeps the conversion defined for every product.
        const double dScaled = std::min(std::max(pSamples[i] * dFactor, -32768.0), 32767.0);
        const int nValue = static_cast<int>(dScaled);
        pSamples[i] = static_cast<int16_t>(nValue);
        const int nMagnitude = nValue < 0 ? -nValue : nValue;
        nPeak = std::max(nPeak, nMagnitude);
    }
    return nPeak;
}

void Upsample2xStereo(int16_t* pBuffer, int nSamples, int32_t& nCarry) {
    if (nSamples <= 0) {
        return;
    }
    const int32_t nLast = pBuffer[nSamples - 1];
    for (int k = nSamples - 1; k >= 1; --k) {
        const int32_t nSample = pBuffer[k];
        const int16_t nMean = static_cast<int16_t>((pBuffer[k - 1] + nSample) / 2);
        int16_t* pFrames = pBuffer + 4 * k;  // frames 2k and 2k + 1
        pFrames[0] = nMean;
        pFrames[1] = nMean;
        pFrames[2] = static_cast<int16_t>(nSample);
        pFrames[3] = static_cast<int16_t>(nSample);
    }
    const int32_t nFirst = pBuffer[0];
    const int16_t nMean = static_cast<int16_t>((nCarry + nFirst) / 2);
    pBuffer[0] = nMean;
    pBuffer[1] = nMean;
    pBuffer[2] = static_cast<int16_t>(nFirst);
    pBuffer[3] = static_cast<int16_t>(nFirst);
    nCarry = nLast;
}
