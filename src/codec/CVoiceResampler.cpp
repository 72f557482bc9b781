#include "CVoiceResampler.h"

#include <speex/speex_resampler.h>

CVoiceResampler::~CVoiceResampler() {
    Close();
}

int CVoiceResampler::Open(int nInRate, int nOutRate) {
    Close();
    if (nInRate <= 0 || nOutRate <= 0) {
        return -1;
    }
    int nError = 0;
    // The VoIP quality keeps the filter short: speech needs no more, and the cost stays low on
    // the socket and capture threads.
    m_pState = speex_resampler_init(1, static_cast<spx_uint32_t>(nInRate),
                                    static_cast<spx_uint32_t>(nOutRate),
                                    SPEEX_RESAMPLER_QUALITY_VOIP, &nError);
    if (m_pState == nullptr) {
        return -1;
    }
    // Without this the first output starts with the filter's half-length of zeros.
    speex_resampler_skip_zeros(m_pState);
    return 0;
}

void CVoiceResampler::Close() {
    if (m_pState != nullptr) {
        speex_resampler_destroy(m_pState);
        m_pState = nullptr;
    }
}

int CVoiceResampler::Process(const int16_t* pIn, int& nIn, int16_t* pOut, int nOutCapacity,
                             int& nOut) {
    if (m_pState == nullptr || nIn < 0 || nOutCapacity < 0) {
        nIn = 0;
        nOut = 0;
        return -1;
    }
    spx_uint32_t nInLen = static_cast<spx_uint32_t>(nIn);
    spx_uint32_t nOutLen = static_cast<spx_uint32_t>(nOutCapacity);
    speex_resampler_process_int(m_pState, 0, pIn, &nInLen, pOut, &nOutLen);
    nIn = static_cast<int>(nInLen);
    nOut = static_cast<int>(nOutLen);
    return 0;
}

void CVoiceResampler::Reset() {
    if (m_pState != nullptr) {
        speex_resampler_reset_mem(m_pState);
        speex_resampler_skip_zeros(m_pState);
    }
}
