#pragma once
// The two fixed stages around a cleaning engine: a high-pass against rumble, DC and mains hum,
// and a peak limiter that keeps the sent signal below full scale. Samples are floats with
// full scale +-32768. Thread rules: one object serves one thread; nothing here allocates.

// Fourth-order Butterworth high-pass (two biquads).
class CHighPass {
public:
    void Open(int nRate, double fCornerHz);
    void Process(float* pSamples, int nCount);

private:
    struct SBiquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;  // transposed direct form II state
    };
    SBiquad m_aStage[2];
};

// Instant attack, exponential release: |output| never exceeds the ceiling.
class CPeakLimiter {
public:
    void Open(int nRate, float fCeiling, double fReleaseMs);
    void Process(float* pSamples, int nCount);

private:
    float m_fCeiling = 32767;
    float m_fRelease = 0;  // per-sample decay factor of the envelope
    float m_fEnvelope = 0;
};
