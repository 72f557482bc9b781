/*
 * Cleans one capture block in place. Open picks an engine, trying the requested one first and the
 * other on failure, then sets up the filters and a mono scratch buffer of one block. Process folds
 * the channels into mono floats and runs them through the high-pass, the hum notches, the engine
 * and the limiter, in that order. It then writes the rounded result back to every channel.
 */
#include "CCaptureClean.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "CSpeexCleaner.h"
#include "CWebrtcCleaner.h"

namespace {

constexpr double HIGH_PASS_HZ = 25;     // DC and rumble, below every voice; hum is notched
constexpr float LIMIT_CEILING = 29204;  // -1 dBFS: no clipping in the codecs either
constexpr double LIMIT_RELEASE_MS = 60;

std::unique_ptr<ICaptureCleaner> MakeEngine(ECleanEngine eEngine) {
    if (eEngine == ECleanEngine::Webrtc) {
        return std::make_unique<CWebrtcCleaner>();
    }
    return std::make_unique<CSpeexCleaner>();
}

}  // namespace

// The rate is not used: Speex is returned for every rate.
ECleanEngine ChosenCleanEngine(int) {
    return ECleanEngine::Speex;
}

CCaptureClean::CCaptureClean() = default;
CCaptureClean::~CCaptureClean() = default;

int CCaptureClean::Open(ECleanEngine eEngine, int nRate, int nChannels, int nFrames) {
    Close();
    if (nChannels < 1 || nChannels > 2 || nFrames <= 0 || nRate <= 0) {
        return -1;
    }
    // The list holds the requested engine, then the other one. The first engine that opens at
    // nRate with nFrames is kept, and the loop stops there.
    for (ECleanEngine e :
         {eEngine, eEngine == ECleanEngine::Speex ? ECleanEngine::Webrtc : ECleanEngine::Speex}) {
        std::unique_ptr<ICaptureCleaner> pEngine = MakeEngine(e);
        if (pEngine->Open(nRate, nFrames) == 0) {
            m_pEngine = std::move(pEngine);
            m_eEngine = e;
            break;
        }
    }
    if (!m_pEngine) {
        return -2;
    }
    m_HighPass.Open(nRate, HIGH_PASS_HZ);
    m_Hum.Open(nRate);
    m_Limiter.Open(nRate, LIMIT_CEILING, LIMIT_RELEASE_MS);
    m_afMono.assign(static_cast<size_t>(nFrames), 0.0f);
    m_nChannels = nChannels;
    m_nFrames = nFrames;
    return 0;
}

void CCaptureClean::Close() {
    m_pEngine.reset();
    m_nFrames = 0;
}

int CCaptureClean::Process(int16_t* pSamples) {
    if (!m_pEngine) {
        return 0;
    }
    float* pMono = m_afMono.data();
    for (int i = 0; i < m_nFrames; ++i) {
        const int16_t* pFrame = pSamples + i * m_nChannels;
        // Stereo frames take the mean of both channels; e.g. 1000 and -200 give 400.
        pMono[i] = m_nChannels == 2 ? (pFrame[0] + pFrame[1]) * 0.5f : pFrame[0];
    }
    m_HighPass.Process(pMono, m_nFrames);
    m_Hum.Process(pMono, m_nFrames);
    m_pEngine->Process(pMono);
    m_Limiter.Process(pMono, m_nFrames);
    int nPeak = 0;
    for (int i = 0; i < m_nFrames; ++i) {
        // The peak is taken from the rounded value that is written, so it matches the output.
        const int16_t n = static_cast<int16_t>(std::lrint(pMono[i]));  // within the ceiling
        nPeak = std::max(nPeak, std::abs(static_cast<int>(n)));
        for (int c = 0; c < m_nChannels; ++c) {
            pSamples[i * m_nChannels + c] = n;
        }
    }
    return nPeak;
}
