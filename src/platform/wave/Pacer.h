#pragma once
// Real-time pacing for devices that have no clock of their own (the null and WAV backends):
// frame n of the stream belongs to the moment Begin() + n / rate, and a transfer of frames
// returns once the clock has reached the end of them, as a device does. The timeline is
// absolute, so a late wake-up does not accumulate drift.
//
// Thread rules: used by one device thread.

#include <cstdint>

class CPacer {
public:
    // Starts the timeline now; returns CLOCK_MONOTONIC of frame 0 in nanoseconds.
    int64_t Begin(uint32_t nFramesPerSec);
    // Counts nFrames more and sleeps until the clock reaches the end of them.
    void Advance(int nFrames);
    int64_t Frames() const { return m_nFrames; }

private:
    int64_t m_nStartNs = 0;
    int64_t m_nFrames = 0;
    uint32_t m_nRate = 1;
};
