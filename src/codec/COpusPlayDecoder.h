#pragma once
// Opus voice decoded where it is played: one received 20 ms frame, or the decoder's own stand-in
// for a frame that never came, becomes 44100 Hz stereo 16-bit frames for the playback device.
//
// A missing frame is filled by this decoder alone: from the in-band FEC data of the frame after
// it when that one is already at hand, by the decoder's loss concealment otherwise. Either way
// the decoder's history stays the one the sender's encoder had, so the next real frame joins
// without a seam.
//
// Thread rules: Open and Close allocate and run on the owner's thread while nobody decodes;
// everything else on one thread (the playback device's). Nothing there allocates, locks or logs.

#include <cstdint>

#include "CVoiceResampler.h"
#include "OpusVoice.h"

struct OpusDecoder;

class COpusPlayDecoder {
public:
    // Stereo frames of one 20 ms frame at 44100 Hz: every call that gives sound gives this many.
    static constexpr int FRAMES = OPUS_VOICE_FRAME_SAMPLES * OPUS_PLAYBACK_RATE / OPUS_VOICE_RATE;
    // Room the caller's buffer needs (stereo frames): FRAMES plus the resampler's rounding.
    static constexpr int MAX_FRAMES = FRAMES + 16;

    COpusPlayDecoder() = default;
    ~COpusPlayDecoder();
    COpusPlayDecoder(const COpusPlayDecoder&) = delete;
    COpusPlayDecoder& operator=(const COpusPlayDecoder&) = delete;

    // 0 on success, -1 when the decoder or the resampler cannot be set up.
    int Open();
    void Close();
    bool IsOpen() const { return m_pDecoder != nullptr; }
    // A new stream (another speaker, or a break in the sequence): no history carries over.
    void Reset();
    // A real frame has been decoded since Open or Reset: there is a voice to conceal.
    bool Started() const { return m_bStarted; }

    // Each writes FRAMES stereo frames (room for MAX_FRAMES) to pOut and returns their count; 0
    // when the packet is not one 20 ms frame or the decoder is closed (pOut untouched then).
    int Decode(const uint8_t* pFrame, int nLength, int16_t* pOut);
    // The frame before pNextFrame, rebuilt from that frame's FEC data.
    int Recover(const uint8_t* pNextFrame, int nLength, int16_t* pOut);
    // The decoder's concealment for a frame of which nothing is known.
    int Conceal(int16_t* pOut);

private:
    int Run(const uint8_t* pFrame, int nLength, bool bFec, int16_t* pOut);

    OpusDecoder* m_pDecoder = nullptr;
    CVoiceResampler m_resampler;
    bool m_bStarted = false;
    int16_t m_anPcm[OPUS_VOICE_FRAME_SAMPLES] = {};
};
