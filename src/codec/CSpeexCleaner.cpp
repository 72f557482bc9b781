#include "CSpeexCleaner.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int NOISE_SUPPRESS_DB = -30;  // the most the suppressor takes off, in dB
constexpr int AGC_MAX_GAIN_DB = 40;     // enough for a speaker at -40 dBFS peak
constexpr int AGC_INCREMENT_DB = 12;    // dB per second up
constexpr int AGC_DECREMENT_DB = -40;   // dB per second down
// The preprocessor aims this far below the target and its 16-bit output is raised afterwards,
// so its own saturation is left to peaks that the limiter takes down anyway.
constexpr double HEADROOM_DB = 6;
// Our target against the preprocessor's loudness at a 128-sample frame.
constexpr double LOUDNESS_OFFSET_DB = 13;
const float HEADROOM_FACTOR = static_cast<float>(std::pow(10.0, HEADROOM_DB / 20));

// The longest frame that divides the block and lags by no more than about 8 ms.
int FrameFor(int nRate, int nBlock) {
    const int nLimit = std::max(1, nRate / 128);
    for (int n = std::min(nBlock, nLimit); n > 1; --n) {
        if (nBlock % n == 0) {
            return n;
        }
    }
    return nBlock;
}

}  // namespace

CSpeexCleaner::~CSpeexCleaner() {
    Close();
}

void CSpeexCleaner::Close() {
    if (m_pState != nullptr) {
        speex_preprocess_state_destroy(m_pState);
        m_pState = nullptr;
    }
}

int CSpeexCleaner::Open(int nRate, int nBlock) {
    Close();
    if (nRate <= 0 || nBlock <= 0) {
        return -1;
    }
    m_nBlock = nBlock;
    m_nFrame = FrameFor(nRate, nBlock);
    m_pState = speex_preprocess_state_init(m_nFrame, nRate);
    if (m_pState == nullptr) {
        return -1;
    }
    m_anFrame.assign(static_cast<size_t>(m_nFrame), 0);
    int nOn = 1;
    int nSuppress = NOISE_SUPPRESS_DB;
    int nMaxGain = AGC_MAX_GAIN_DB;
    int nIncrement = AGC_INCREMENT_DB;
    int nDecrement = AGC_DECREMENT_DB;
    // The preprocessor's loudness grows with its frame: calibrated on the bench's speech.
    const double fLevelDb = CAPTURE_TARGET_LEVEL_DB - HEADROOM_DB + LOUDNESS_OFFSET_DB +
                            10 * std::log10(m_nFrame / 128.0);
    float fLevel = static_cast<float>(32768.0 * std::pow(10.0, fLevelDb / 20));
    speex_preprocess_ctl(m_pState, SPEEX_PREPROCESS_SET_DENOISE, &nOn);
    speex_preprocess_ctl(m_pState, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &nSuppress);
    if (speex_preprocess_ctl(m_pState, SPEEX_PREPROCESS_SET_AGC, &nOn) != 0 ||
        speex_preprocess_ctl(m_pState, SPEEX_PREPROCESS_SET_AGC_LEVEL, &fLevel) != 0) {
        Close();
        return -2;  // a fixed-point build of the library has no automatic gain
    }
    speex_preprocess_ctl(m_pState, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &nMaxGain);
    speex_preprocess_ctl(m_pState, SPEEX_PREPROCESS_SET_AGC_INCREMENT, &nIncrement);
    speex_preprocess_ctl(m_pState, SPEEX_PREPROCESS_SET_AGC_DECREMENT, &nDecrement);
    return 0;
}

void CSpeexCleaner::Process(float* pBlock) {
    if (m_pState == nullptr) {
        return;
    }
    for (int nAt = 0; nAt < m_nBlock; nAt += m_nFrame) {
        float* p = pBlock + nAt;
        for (int i = 0; i < m_nFrame; ++i) {
            m_anFrame[i] = static_cast<int16_t>(std::clamp(std::lrint(p[i]), -32768L, 32767L));
        }
        speex_preprocess_run(m_pState, m_anFrame.data());
        for (int i = 0; i < m_nFrame; ++i) {
            p[i] = m_anFrame[i] * HEADROOM_FACTOR;
        }
    }
}
