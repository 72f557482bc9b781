#pragma once
// The capture-processing stage between the capture device and every encoder: a high-pass
// against rumble and DC, notches against mains hum, one cleaning engine (noise suppression and
// automatic gain, ICaptureCleaner) and a limiter that keeps the sent signal below full scale.
// Stereo blocks are cleaned as one voice (the mean of both channels) and go out with both channels
// equal.
//
// Thread rules: Open and Close on the GUI thread while capture is stopped; Process on the
// capture thread. Only Open allocates; Process takes no lock and keeps the block length.

#include <cstdint>
#include <memory>
#include <vector>

#include "CaptureFilters.h"
#include "ICaptureCleaner.h"

// The engine the figures in bench/README.md chose for capture at nRate Hz.
ECleanEngine ChosenCleanEngine(int nRate);

class CCaptureClean {
public:
    CCaptureClean();
    ~CCaptureClean();
    CCaptureClean(const CCaptureClean&) = delete;
    CCaptureClean& operator=(const CCaptureClean&) = delete;

    // Sets up for blocks of nFrames frames of nChannels (1 or 2) at nRate Hz, with eEngine or,
    // when that engine cannot work at the rate, the other one. 0, or negative when neither can.
    int Open(ECleanEngine eEngine, int nRate, int nChannels, int nFrames);
    void Close();
    bool IsOpen() const { return m_pEngine != nullptr; }
    ECleanEngine Engine() const { return m_eEngine; }
    // Samples per block as opened (frames times channels).
    int BlockValues() const { return m_nFrames * m_nChannels; }

    // Cleans one block of the opened length in place (16-bit, interleaved when stereo) and
    // returns the output's peak magnitude, 0..32767. A closed stage leaves the block alone and
    // returns 0.
    int Process(int16_t* pSamples);
    // Frames by which the output lags the input.
    int DelayFrames() const { return m_pEngine ? m_pEngine->DelaySamples() : 0; }

private:
    std::unique_ptr<ICaptureCleaner> m_pEngine;
    ECleanEngine m_eEngine = ECleanEngine::Speex;
    CHighPass m_HighPass;
    CHumRemover m_Hum;
    CPeakLimiter m_Limiter;
    std::vector<float> m_afMono;  // one block as mono floats
    int m_nChannels = 1;
    int m_nFrames = 0;
};
