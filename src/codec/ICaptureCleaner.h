#pragma once
// One engine that cleans captured speech: noise suppression and automatic gain towards
// CAPTURE_TARGET_LEVEL_DB. CCaptureClean puts the high-pass in front of it and the limiter
// behind it; the engines are interchangeable behind this interface so they can be measured
// side by side (bench/capture).
//
// Thread rules: Open on one thread while no Process runs (the GUI thread, before capture starts);
// Process on the capture thread. Process allocates nothing and waits for nothing.

enum class ECleanEngine { Speex, Webrtc };

// The active speech level the automatic gain aims for, in dB below full scale.
constexpr double CAPTURE_TARGET_LEVEL_DB = -20.0;

class ICaptureCleaner {
public:
    virtual ~ICaptureCleaner() = default;
    // Sets up for mono audio at nRate Hz arriving in blocks of nBlock samples. Allocates.
    // 0, or negative when the engine cannot work at that rate or block length.
    virtual int Open(int nRate, int nBlock) = 0;
    // Cleans one block of nBlock mono samples in place (full scale is +-32768).
    virtual void Process(float* pBlock) = 0;
    // Samples by which the output lags the input.
    virtual int DelaySamples() const = 0;
};
