#pragma once
// The sending side of the Opus voice mode: 16-bit mono capture at 48000 Hz (or 22050 Hz, which
// is converted to 48 kHz first) is cut into 20 ms frames and each frame is encoded into a
// complete PKT_VOICE_OPUS payload (OpusPayload.h) in the caller's buffer.
//
// Settings: OPUS_APPLICATION_VOIP, VBR at 28 kbit/s, in-band FEC on with an expected loss of
// 10 %, complexity 5 (a fraction of one core of a small two-core machine).
//
// Use per captured buffer (capture thread):
//     while (nSamples > 0) {
//         const int n = enc.Feed(pSamples, nSamples);
//         if (n == 0 && !enc.HasFrame()) break;  // closed
//         pSamples += n; nSamples -= n;
//         if (enc.HasFrame()) {
//             const int nLen = enc.EncodePayload(abPayload, sizeof abPayload);
//             if (nLen > 0) send PKT_VOICE_OPUS with abPayload, nLen
//         }
//     }
//
// Thread rules: Open and Close on the thread that switches ONAIR (they allocate); Feed, HasFrame
// and EncodePayload on the capture thread only, and they never allocate. Not shared otherwise.

#include <cstdint>

#include "CVoiceResampler.h"
#include "OpusVoice.h"

struct OpusEncoder;

class COpusVoiceEncoder {
public:
    static constexpr int BITRATE = 28000;    // bit/s of Opus data, before our payload header
    static constexpr int COMPLEXITY = 5;     // 0..10
    static constexpr int LOSS_PERCENT = 10;  // what FEC is tuned for

    COpusVoiceEncoder() = default;
    ~COpusVoiceEncoder();
    COpusVoiceEncoder(const COpusVoiceEncoder&) = delete;
    COpusVoiceEncoder& operator=(const COpusVoiceEncoder&) = delete;

    // (Re)opens for capture at nInputRate Hz, 48000 or 22050. The sequence number starts at a
    // random value, the timestamp at 0. 0 on success, -1 for another rate, -2 when the encoder
    // cannot be set up, -3 when the resampler cannot.
    int Open(int nInputRate);
    void Close();
    bool IsOpen() const { return m_pEncoder != nullptr; }

    // Takes mono samples at the input rate until the current frame is full; returns how many of
    // the nSamples were taken (0 while a full frame waits for EncodePayload, or when closed).
    int Feed(const int16_t* pSamples, int nSamples);
    bool HasFrame() const { return m_nFilled == OPUS_VOICE_FRAME_SAMPLES; }

    // Encodes the full frame as a PKT_VOICE_OPUS payload into pPayload (nCapacity bytes; use
    // OPUS_MAX_PAYLOAD_SIZE) and starts the next frame. Returns the payload length; 0 when no
    // frame is full, -1 when nCapacity cannot hold a header and a frame, -2 when the encoder
    // fails (the frame is dropped, the sequence number still moves on).
    int EncodePayload(uint8_t* pPayload, int nCapacity);

    // The encoder's lookahead in 48 kHz samples: how far decoded speech lags the input.
    int Lookahead() const { return m_nLookahead; }

private:
    int FeedResampled(const int16_t* pSamples, int nSamples);

    OpusEncoder* m_pEncoder = nullptr;
    CVoiceResampler m_resampler;  // open only for 22050 Hz input
    int16_t m_anFrame[OPUS_VOICE_FRAME_SAMPLES] = {};
    int m_nFilled = 0;          // samples of m_anFrame filled so far
    uint16_t m_nSequence = 0;   // of the next payload
    uint32_t m_nTimestamp = 0;  // of the next payload, 48 kHz samples
    int m_nLookahead = 0;
};
