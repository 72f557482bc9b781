#pragma once
// The fixed stages around a cleaning engine: a high-pass against rumble and DC, notches against
// mains hum, and a peak limiter that keeps the sent signal below full scale. Samples are floats
// with full scale +-32768. Thread rules: one object serves one thread; nothing here allocates.

// Second-order Butterworth high-pass. A steeper or higher one would shift the phase of the
// voice's lowest harmonics further for little gain: hum has notches of its own.
class CHighPass {
public:
    void Open(int nRate, double fCornerHz);
    void Process(float* pSamples, int nCount);

private:
    double m_b0 = 1, m_b1 = 0, m_b2 = 0, m_a1 = 0, m_a2 = 0;
    double m_z1 = 0, m_z2 = 0;  // transposed direct form II state
};

// Mains hum: finds a 50 or 60 Hz tone family in the signal and notches its harmonics. Each
// second the power at every harmonic up to HUM_HARMONICS is compared with the power half a
// fundamental either side (averaged over a few seconds); a harmonic that stands out by
// HUM_ON_RATIO is notched until it falls below HUM_OFF_RATIO. At least two harmonics of one
// family must stand out, so a single steady tone (a whistle, a test tone) passes. The notches
// are a few hertz wide, so voice harmonics lose next to nothing; nothing is delayed.
constexpr int HUM_HARMONICS = 6;

class CHumRemover {
public:
    void Open(int nRate);
    void Process(float* pSamples, int nCount);
    // The mains frequency found (50 or 60), 0 while none is notched.
    int MainsHz() const { return m_nMains > 0 ? AMAINS_HZ[m_nMains - 1] : 0; }
    // Bit k-1 set while harmonic k is notched.
    unsigned NotchedHarmonics() const { return m_uNotched; }

private:
    static constexpr int AMAINS_HZ[2] = {50, 60};
    static constexpr int PROBES = 2 * HUM_HARMONICS + 1;  // at j/2 fundamentals, j = 1..PROBES

    struct SBiquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        float Run(float x) {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return static_cast<float>(y);
        }
    };
    struct SProbe {  // Goertzel resonator
        double c = 0, s1 = 0, s2 = 0;
        double fPower = 0;  // smoothed over the windows
    };

    void Probe(const float* pSamples, int nCount);
    void Decide();
    void SetNotches(int nMains, unsigned uNotched);

    int m_nRate = 0;
    int m_nWindow = 0;  // samples per detection window
    int m_nFill = 0;    // samples in the current window
    SProbe m_aProbe[2][PROBES];
    SBiquad m_aNotch[HUM_HARMONICS];
    int m_nMains = 0;  // 1 or 2 (index into AMAINS_HZ plus one), 0 for none
    unsigned m_uNotched = 0;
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
