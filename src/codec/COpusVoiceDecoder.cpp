#include "COpusVoiceDecoder.h"

#include <opus.h>

#include "GainAndUpsample.h"
#include "OpusPayload.h"

COpusVoiceDecoder::~COpusVoiceDecoder() {
    Close();
}

int COpusVoiceDecoder::Open() {
    Close();
    int nError = OPUS_OK;
    m_pDecoder = opus_decoder_create(OPUS_VOICE_RATE, 1, &nError);
    if (m_pDecoder == nullptr || nError != OPUS_OK) {
        Close();
        return -1;
    }
    if (m_resampler.Open(OPUS_VOICE_RATE, OPUS_PLAYBACK_RATE) != 0) {
        Close();
        return -2;
    }
    m_nRecovered = m_nConcealed = m_nDropped = 0;
    return 0;
}

void COpusVoiceDecoder::Close() {
    if (m_pDecoder != nullptr) {
        opus_decoder_destroy(m_pDecoder);
        m_pDecoder = nullptr;
    }
    m_resampler.Close();
    m_bStarted = false;
    m_nPcmSamples = 0;
}

void COpusVoiceDecoder::Reset() {
    if (m_pDecoder != nullptr) {
        opus_decoder_ctl(m_pDecoder, OPUS_RESET_STATE);
    }
    m_bStarted = false;
    m_nPcmSamples = 0;
}

// Frames missing between the last payload and this one: 0..MAX_LOST_FRAMES, or -1 for a
// duplicate or late payload, or MAX_LOST_FRAMES + 1 for the start of a new stream.
int COpusVoiceDecoder::MissingBefore(uint16_t nSequence) const {
    if (!m_bStarted) {
        return MAX_LOST_FRAMES + 1;
    }
    const int nStep = static_cast<int16_t>(static_cast<uint16_t>(nSequence - m_nLastSequence));
    if (nStep <= 0 && nStep >= -MAX_LATE_FRAMES) {
        return -1;
    }
    if (nStep < 0 || nStep - 1 > MAX_LOST_FRAMES) {
        return MAX_LOST_FRAMES + 1;
    }
    return nStep - 1;
}

bool COpusVoiceDecoder::DecodeInto(const uint8_t* pFrame, int nLength, bool bFec) {
    const int nDone = opus_decode(m_pDecoder, pFrame, nLength, &m_anPcm[m_nPcmSamples],
                                  OPUS_VOICE_FRAME_SAMPLES, bFec ? 1 : 0);
    if (nDone != OPUS_VOICE_FRAME_SAMPLES) {
        return false;
    }
    m_nPcmSamples += nDone;
    m_bPlaybackPending = true;
    return true;
}

int COpusVoiceDecoder::Decode(std::span<const uint8_t> payload) {
    m_nPcmSamples = 0;
    m_bPlaybackPending = false;
    SOpusPayload parsed;
    if (m_pDecoder == nullptr || !ParseOpusPayload(payload, parsed)) {
        ++m_nDropped;
        return 0;
    }
    const uint8_t* pFrame = parsed.frame.data();
    const int nLength = static_cast<int>(parsed.frame.size());
    // Checked before anything is decoded, so a bad packet leaves the decoder's history alone.
    if (opus_decoder_get_nb_samples(m_pDecoder, pFrame, nLength) != OPUS_VOICE_FRAME_SAMPLES) {
        ++m_nDropped;
        return 0;
    }
    int nMissing = MissingBefore(parsed.nSequence);
    if (nMissing < 0) {
        ++m_nDropped;
        return 0;
    }
    if (nMissing > MAX_LOST_FRAMES) {
        Reset();
        nMissing = 0;
    }
    for (int i = 0; i < nMissing - 1; ++i) {
        m_nConcealed += DecodeInto(nullptr, 0, false) ? 1 : 0;
    }
    if (nMissing > 0) {
        m_nRecovered += DecodeInto(pFrame, nLength, true) ? 1 : 0;
    }
    if (!DecodeInto(pFrame, nLength, false)) {
        ++m_nDropped;  // the recovered frames before it still play
        return m_nPcmSamples;
    }
    m_bStarted = true;
    m_nLastSequence = parsed.nSequence;
    return m_nPcmSamples;
}

int COpusVoiceDecoder::Conceal() {
    m_nPcmSamples = 0;
    m_bPlaybackPending = false;
    if (m_pDecoder == nullptr || !m_bStarted) {
        return 0;
    }
    if (!DecodeInto(nullptr, 0, false)) {
        return 0;
    }
    ++m_nConcealed;
    // The frame this stood in for must not be filled again when a later payload arrives.
    ++m_nLastSequence;
    return m_nPcmSamples;
}

int COpusVoiceDecoder::ToPlayback(int nDb, int& nPeak) {
    nPeak = 0;
    if (!m_bPlaybackPending || m_nPcmSamples <= 0 || !m_resampler.IsOpen()) {
        return 0;
    }
    m_bPlaybackPending = false;
    int nIn = m_nPcmSamples;
    int nFrames = 0;
    m_resampler.Process(m_anPcm, nIn, m_anPlayback, MAX_PLAYBACK_FRAMES, nFrames);
    // Gain on the mono samples (half the work), then each becomes a stereo frame, from the end
    // so that nothing is overwritten before it is read.
    nPeak = ApplyGainAndPeak(m_anPlayback, nFrames, nDb);
    for (int i = nFrames - 1; i >= 0; --i) {
        m_anPlayback[2 * i + 1] = m_anPlayback[i];
        m_anPlayback[2 * i] = m_anPlayback[i];
    }
    return nFrames;
}
