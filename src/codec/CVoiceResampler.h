#pragma once
// A mono 16-bit sample-rate converter over libspeexdsp's resampler, for the Opus voice mode
// (22050 Hz capture to 48 kHz, 48 kHz decoded speech to the 44100 Hz playback device).
//
// Thread rules: one object serves one thread; Open and Close allocate, Process never does.

#include <cstdint>

struct SpeexResamplerState_;

class CVoiceResampler {
public:
    CVoiceResampler() = default;
    ~CVoiceResampler();
    CVoiceResampler(const CVoiceResampler&) = delete;
    CVoiceResampler& operator=(const CVoiceResampler&) = delete;

    // Sets up nInRate -> nOutRate (Hz). 0 on success, -1 when the rates are refused.
    int Open(int nInRate, int nOutRate);
    void Close();
    bool IsOpen() const { return m_pState != nullptr; }

    // Converts up to nIn input samples into at most nOutCapacity output samples. nIn becomes the
    // samples consumed, nOut the samples written (both counts of mono samples). With enough room
    // all input is consumed; the filter keeps its history between calls. 0, or -1 when not open.
    int Process(const int16_t* pIn, int& nIn, int16_t* pOut, int nOutCapacity, int& nOut);
    // Forgets the history, as for a new stream.
    void Reset();

private:
    SpeexResamplerState_* m_pState = nullptr;
};
