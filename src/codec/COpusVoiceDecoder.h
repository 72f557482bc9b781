#pragma once
// The receiving side of the Opus voice mode: PKT_VOICE_OPUS payloads are decoded to 48 kHz mono
// and converted to the playback format, 44100 Hz stereo 16-bit interleaved.
//
// Losses are filled from the sequence numbers: when packet n arrives after n-1 went missing,
// frame n-1 is recovered from the in-band FEC data that packet n carries (decode_fec=1); any
// earlier missing frames of the gap (up to MAX_LOST_FRAMES in all) are concealed by the decoder's
// loss concealment, then packet n itself is decoded. A larger jump, or a payload far behind, is
// taken as a new stream (another speaker, or the same one after a long break): the decoder starts
// afresh. A payload at or just behind the last one (a duplicate or a late one) is dropped.
// Only 20 ms frames are accepted; a malformed payload or Opus packet is dropped.
//
// Thread rules: Open and Close allocate and run on the thread that owns the object (start-up or
// when LISTEN/REC first need it); Decode, Conceal, Reset, ToPlayback and the buffers on the
// socket thread only. Nothing on that path allocates, locks or logs.

#include <cstdint>
#include <span>

#include "CVoiceResampler.h"
#include "OpusVoice.h"

struct OpusDecoder;

class COpusVoiceDecoder {
public:
    // Missing frames filled before a payload; a longer gap starts a new stream instead.
    static constexpr int MAX_LOST_FRAMES = 3;
    // Sequence numbers this far behind the last one are late duplicates; further back means a
    // new stream.
    static constexpr int MAX_LATE_FRAMES = 8;
    static constexpr int MAX_FRAMES_PER_CALL = MAX_LOST_FRAMES + 1;
    static constexpr int MAX_PCM_SAMPLES = MAX_FRAMES_PER_CALL * OPUS_VOICE_FRAME_SAMPLES;
    // 44100 Hz stereo frames one call can give: 882 per 20 ms, plus the resampler's rounding.
    static constexpr int MAX_PLAYBACK_FRAMES = MAX_FRAMES_PER_CALL * 882 + 16;

    COpusVoiceDecoder() = default;
    ~COpusVoiceDecoder();
    COpusVoiceDecoder(const COpusVoiceDecoder&) = delete;
    COpusVoiceDecoder& operator=(const COpusVoiceDecoder&) = delete;

    // 0 on success, -1 when the decoder cannot be set up, -2 when the resampler cannot.
    int Open();
    void Close();
    bool IsOpen() const { return m_pDecoder != nullptr; }
    // Forget the stream (sequence number and decoder history), e.g. when the speaker changes.
    void Reset();

    // Decodes one received payload, after filling the frames missing before it. Returns the
    // 48 kHz mono samples now in Pcm() (a multiple of 960, at most MAX_PCM_SAMPLES), or 0 when
    // the payload was dropped or the decoder is closed.
    int Decode(std::span<const uint8_t> payload);
    // One 20 ms frame of loss concealment for a packet that never came (for a playout clock).
    // Returns 960, or 0 before the first decoded payload or when closed.
    int Conceal();

    const int16_t* Pcm() const { return m_anPcm; }
    int PcmSamples() const { return m_nPcmSamples; }

    // Converts the samples of the last Decode or Conceal to 44100 Hz stereo into
    // PlaybackBuffer(), scaled by nDb (ApplyGainAndPeak: 24 - slider position); nPeak gets the
    // peak for the level meter. Returns stereo frames (4 bytes each); 0 when there is nothing.
    // Pcm() stays valid afterwards (for a recorder); a second call before the next Decode or
    // Conceal returns 0, as the resampler must see every sample exactly once.
    int ToPlayback(int nDb, int& nPeak);
    const int16_t* PlaybackBuffer() const { return m_anPlayback; }

    // Counters since Open, for diagnostics and tests.
    int RecoveredFrames() const { return m_nRecovered; }  // by FEC
    int ConcealedFrames() const { return m_nConcealed; }  // by loss concealment
    int DroppedPayloads() const { return m_nDropped; }

private:
    int MissingBefore(uint16_t nSequence) const;
    bool DecodeInto(const uint8_t* pFrame, int nLength, bool bFec);

    OpusDecoder* m_pDecoder = nullptr;
    CVoiceResampler m_resampler;
    int16_t m_anPcm[MAX_PCM_SAMPLES] = {};
    int16_t m_anPlayback[MAX_PLAYBACK_FRAMES * 2] = {};
    int m_nPcmSamples = 0;
    bool m_bPlaybackPending = false;  // m_anPcm holds samples ToPlayback has not converted yet
    bool m_bStarted = false;          // a payload has been decoded since Open or Reset
    uint16_t m_nLastSequence = 0;     // of the last decoded payload, valid while m_bStarted
    int m_nRecovered = 0;
    int m_nConcealed = 0;
    int m_nDropped = 0;
};
