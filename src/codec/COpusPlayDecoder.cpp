#include "COpusPlayDecoder.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

COpusPlayDecoder::~COpusPlayDecoder() {
    Close();
}

int COpusPlayDecoder::Open() {
    Close();
    int nError = OPUS_OK;
    m_pDecoder = opus_decoder_create(OPUS_VOICE_RATE, 1, &nError);
    if (m_pDecoder == nullptr || nError != OPUS_OK ||
        m_resampler.Open(OPUS_VOICE_RATE, OPUS_PLAYBACK_RATE) != 0) {
        Close();
        return -1;
    }
    return 0;
}

void COpusPlayDecoder::Close() {
    if (m_pDecoder != nullptr) {
        opus_decoder_destroy(m_pDecoder);
        m_pDecoder = nullptr;
    }
    m_resampler.Close();
    m_bStarted = false;
}

void COpusPlayDecoder::Reset() {
    if (m_pDecoder != nullptr) {
        opus_decoder_ctl(m_pDecoder, OPUS_RESET_STATE);
    }
    m_resampler.Reset();
    m_bStarted = false;
}

int COpusPlayDecoder::Decode(const uint8_t* pFrame, int nLength, int16_t* pOut) {
    const int nFrames = Run(pFrame, nLength, false, pOut);
    m_bStarted = m_bStarted || nFrames > 0;
    return nFrames;
}

int COpusPlayDecoder::Recover(const uint8_t* pNextFrame, int nLength, int16_t* pOut) {
    return m_bStarted ? Run(pNextFrame, nLength, true, pOut) : 0;
}

int COpusPlayDecoder::Conceal(int16_t* pOut) {
    return m_bStarted ? Run(nullptr, 0, false, pOut) : 0;
}

int COpusPlayDecoder::Run(const uint8_t* pFrame, int nLength, bool bFec, int16_t* pOut) {
    if (m_pDecoder == nullptr) {
        return 0;
    }
    // Checked before anything is decoded, so a bad packet leaves the history alone.
    if (pFrame != nullptr &&
        opus_decoder_get_nb_samples(m_pDecoder, pFrame, nLength) != OPUS_VOICE_FRAME_SAMPLES) {
        return 0;
    }
    if (opus_decode(m_pDecoder, pFrame, nLength, m_anPcm, OPUS_VOICE_FRAME_SAMPLES, bFec ? 1 : 0) !=
        OPUS_VOICE_FRAME_SAMPLES) {
        return 0;
    }
    int nIn = OPUS_VOICE_FRAME_SAMPLES;
    int nFrames = 0;
    m_resampler.Process(m_anPcm, nIn, pOut, MAX_FRAMES, nFrames);
    // A fresh resampler gives its filter's delay fewer frames once; silence in front keeps
    // every frame exactly FRAMES long, so the play clock and the frames stay in step.
    if (nFrames < FRAMES) {
        std::memmove(pOut + (FRAMES - nFrames), pOut, static_cast<size_t>(nFrames) * 2);
        std::fill_n(pOut, FRAMES - nFrames, int16_t{0});
        nFrames = FRAMES;
    }
    // Widened in place from the end, so nothing is overwritten before it is read.
    for (int i = nFrames - 1; i >= 0; --i) {
        pOut[2 * i + 1] = pOut[i];
        pOut[2 * i] = pOut[i];
    }
    return nFrames;
}
