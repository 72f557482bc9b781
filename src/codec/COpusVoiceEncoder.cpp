/*
 * Capture samples gather in one frame buffer, directly at 48 kHz or through the resampler from
 * 22050 Hz, until HasFrame reports it full. EncodePayload then empties the buffer, stamps the next
 * sequence number and timestamp, and writes the header and Opus data into the caller's buffer.
 * Feed must therefore alternate with EncodePayload: a full frame blocks further input.
 */
#include "COpusVoiceEncoder.h"

#include <opus.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "OpusPayload.h"

COpusVoiceEncoder::~COpusVoiceEncoder() {
    Close();
}

int COpusVoiceEncoder::Open(int nInputRate) {
    Close();
    if (nInputRate != OPUS_VOICE_RATE && nInputRate != 22050) {
        return -1;
    }
    int nError = OPUS_OK;
    m_pEncoder = opus_encoder_create(OPUS_VOICE_RATE, 1, OPUS_APPLICATION_VOIP, &nError);
    if (m_pEncoder == nullptr || nError != OPUS_OK) {
        Close();
        return -2;
    }
    if (opus_encoder_ctl(m_pEncoder, OPUS_SET_BITRATE(BITRATE)) != OPUS_OK ||
        opus_encoder_ctl(m_pEncoder, OPUS_SET_VBR(1)) != OPUS_OK ||
        opus_encoder_ctl(m_pEncoder, OPUS_SET_INBAND_FEC(1)) != OPUS_OK ||
        opus_encoder_ctl(m_pEncoder, OPUS_SET_PACKET_LOSS_PERC(LOSS_PERCENT)) != OPUS_OK ||
        opus_encoder_ctl(m_pEncoder, OPUS_SET_COMPLEXITY(COMPLEXITY)) != OPUS_OK ||
        opus_encoder_ctl(m_pEncoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)) != OPUS_OK ||
        opus_encoder_ctl(m_pEncoder, OPUS_GET_LOOKAHEAD(&m_nLookahead)) != OPUS_OK) {
        Close();
        return -2;
    }
    // The resampler is opened only for 22050 Hz input, and Feed picks its path by whether it is
    // open.
    if (nInputRate != OPUS_VOICE_RATE && m_resampler.Open(nInputRate, OPUS_VOICE_RATE) != 0) {
        Close();
        return -3;
    }
    // A random start tells a receiver that a new stream began rather than a run of losses.
    m_nSequence = static_cast<uint16_t>(std::random_device{}());
    m_nTimestamp = 0;
    m_nFilled = 0;
    return 0;
}

void COpusVoiceEncoder::Close() {
    if (m_pEncoder != nullptr) {
        opus_encoder_destroy(m_pEncoder);
        m_pEncoder = nullptr;
    }
    m_resampler.Close();
    m_nFilled = 0;
}

int COpusVoiceEncoder::Feed(const int16_t* pSamples, int nSamples) {
    // While a full frame waits, nothing is taken, so no input overwrites it before EncodePayload.
    if (m_pEncoder == nullptr || pSamples == nullptr || nSamples <= 0 || HasFrame()) {
        return 0;
    }
    if (m_resampler.IsOpen()) {
        return FeedResampled(pSamples, nSamples);
    }
    // With 900 samples filled and 100 offered, this takes the 60 that complete a 960-sample frame;
    // the caller feeds the other 40 later.
    const int nTaken = std::min(nSamples, OPUS_VOICE_FRAME_SAMPLES - m_nFilled);
    std::memcpy(&m_anFrame[m_nFilled], pSamples, static_cast<size_t>(nTaken) * sizeof(int16_t));
    m_nFilled += nTaken;
    return nTaken;
}

int COpusVoiceEncoder::FeedResampled(const int16_t* pSamples, int nSamples) {
    int nIn = nSamples;
    int nOut = 0;
    m_resampler.Process(pSamples, nIn, &m_anFrame[m_nFilled], OPUS_VOICE_FRAME_SAMPLES - m_nFilled,
                        nOut);
    m_nFilled += nOut;
    // The caller advances by nIn as Process leaves it, the input consumed, not by the 48 kHz
    // samples produced.
    return nIn;
}

int COpusVoiceEncoder::EncodePayload(uint8_t* pPayload, int nCapacity) {
    if (!HasFrame() || m_pEncoder == nullptr) {
        return 0;
    }
    if (pPayload == nullptr || nCapacity <= OPUS_PAYLOAD_HEADER_SIZE) {
        return -1;
    }
    // Cleared and numbered before encoding, so a failed encode still drops the frame and moves
    // sequence and timestamp on.
    m_nFilled = 0;
    const uint16_t nSequence = m_nSequence++;
    const uint32_t nTimestamp = m_nTimestamp;
    m_nTimestamp += OPUS_VOICE_FRAME_SAMPLES;
    const int nRoom = std::min(nCapacity - OPUS_PAYLOAD_HEADER_SIZE, OPUS_MAX_FRAME_BYTES);
    const opus_int32 nBytes = opus_encode(m_pEncoder, m_anFrame, OPUS_VOICE_FRAME_SAMPLES,
                                          pPayload + OPUS_PAYLOAD_HEADER_SIZE, nRoom);
    if (nBytes <= 0) {
        return -2;
    }
    // The header is written only once the encode has succeeded.
    WriteOpusPayloadHeader(std::span<uint8_t>(pPayload, OPUS_PAYLOAD_HEADER_SIZE), nSequence,
                           nTimestamp);
    return OPUS_PAYLOAD_HEADER_SIZE + nBytes;
}
