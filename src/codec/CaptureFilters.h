#pragma once
// The two fixed stages around a cleaning engine: a high-pass against rumble, DC and mains hum,
// and a peak limiter that keeps the sent signal below full scale. Samples are floats with
// full scale +-32768. Thread rules: one object serves one thread; nothing here allocates.

// Second-order Butterworth high-pass. A steeper one would shift the phase of the voice's lowest
// harmonics further for little gain: what is left of the hum the noise suppressor takes.
class CHighPass {
public:
    void Open(int nRate, double fCornerHz);
    void Process(float* pSamples, int nCount);

private:
    double m_b0 = 1, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
    double m_z1 = 0, m_z2 = 0;  // transposed direct form II state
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
