/*
 * Continues lost audio from a ring of played frames. A gap's first Conceal makes StartGap pick the
 * lag that correlates best on channel 0 and copy that many newest frames as a period, which
 * Conceal repeats under GainAt's hold-then-ramp gain. Resume blends a real block into the period
 * where it stopped and ends the gap; Remember then records that block.
 */
#include "CLossConcealer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int MIN_PITCH_MS_X10 = 50;   // shortest period searched: 5 ms
constexpr int MAX_PITCH_MS_X10 = 150;  // longest: 15 ms
constexpr int FULL_LEVEL_MS = 10;      // the continuation keeps its level this long
constexpr int SILENT_AFTER_MS = 60;    // and has faded to nothing here
constexpr int CROSSFADE_MS = 3;

// Tenths of a millisecond to frames, truncated: at 22050 Hz, 150 gives 330 frames and 50 gives
// 110.
int FramesOf(int nRate, int nMsX10) {
    return nRate * nMsX10 / 10000;
}

}  // namespace

// The history holds the longest lag plus a window and one more: 661 frames at 22050 Hz, while the
// search reaches back at most 658.
CLossConcealer::CLossConcealer(int nSampleRate, int nChannels)
    : m_nRate(nSampleRate),
      m_nChannels(nChannels),
      m_nHistoryFrames(2 * FramesOf(nSampleRate, MAX_PITCH_MS_X10) + 1),
      m_anHistory(static_cast<size_t>(m_nHistoryFrames * nChannels)),
      m_anPeriod(static_cast<size_t>(FramesOf(nSampleRate, MAX_PITCH_MS_X10) * nChannels)) {}

void CLossConcealer::Remember(const int16_t* pFrames, int nFrames) {
    for (int f = 0; f < nFrames; ++f) {
        std::copy_n(pFrames + f * m_nChannels, m_nChannels,
                    &m_anHistory[static_cast<size_t>(m_nHistoryNext * m_nChannels)]);
        m_nHistoryNext = (m_nHistoryNext + 1) % m_nHistoryFrames;
    }
    m_nHistoryFilled = std::min(m_nHistoryFilled + nFrames, m_nHistoryFrames);
}

void CLossConcealer::Clear() {
    m_nHistoryFilled = 0;
    m_bInGap = false;
}

int16_t CLossConcealer::HistoryAt(int nFrameFromEnd, int nChannel) const {
    // Offset 0 is the newest frame; adding two ring lengths keeps the % operand non-negative.
    const int nFrame =
        (m_nHistoryNext - 1 - nFrameFromEnd + 2 * m_nHistoryFrames) % m_nHistoryFrames;
    return m_anHistory[static_cast<size_t>(nFrame * m_nChannels + nChannel)];
}

// The lag whose window best matches the latest window (normalised cross-correlation).
int CLossConcealer::FindPitchPeriod() const {
    const int nMin = FramesOf(m_nRate, MIN_PITCH_MS_X10);
    const int nMax = FramesOf(m_nRate, MAX_PITCH_MS_X10);
    const int nWindow = nMax;
    int nBest = nMax;
    double dBest = -1.0;
    for (int nLag = nMin; nLag <= nMax; ++nLag) {
        double dCross = 0.0;
        // Starting at 1 avoids dividing by zero: on silent history every score is 0 and the
        // shortest lag wins.
        double dEnergy = 1.0;
        for (int i = 0; i < nWindow; i += 2) {  // every other sample: plenty for voice pitch
            const double dPast = HistoryAt(i + nLag, 0);
            dCross += HistoryAt(i, 0) * dPast;
            dEnergy += dPast * dPast;
        }
        const double dScore = dCross / std::sqrt(dEnergy);
        if (dScore > dBest) {
            dBest = dScore;
            nBest = nLag;
        }
    }
    return nBest;
}

void CLossConcealer::StartGap() {
    m_bInGap = true;
    m_nGapFrames = 0;
    m_nPhase = 0;
    // A period is taken only once the ring is full; until then, and after Clear, the whole gap is
    // silence.
    m_nPeriod = m_nHistoryFilled == m_nHistoryFrames ? FindPitchPeriod() : 0;
    for (int f = 0; f < m_nPeriod; ++f) {
        for (int c = 0; c < m_nChannels; ++c) {
            // Period frame 0 lies one period back and its last frame is the newest, so playing it
            // in order follows on from the last real frame.
            m_anPeriod[static_cast<size_t>(f * m_nChannels + c)] = HistoryAt(m_nPeriod - 1 - f, c);
        }
    }
}

double CLossConcealer::GainAt(int nFrame) const {
    // At 22050 Hz full level lasts 220 frames and silence starts at 1323; frame 771 gets
    // (1323-771)/1103, about 0.5.
    const int nFull = m_nRate * FULL_LEVEL_MS / 1000;
    const int nSilent = m_nRate * SILENT_AFTER_MS / 1000;
    if (nFrame < nFull) {
        return 1.0;
    }
    return nFrame >= nSilent ? 0.0 : double(nSilent - nFrame) / double(nSilent - nFull);
}

int16_t CLossConcealer::NextSample(int nChannel, double dGain) {
    const double d = m_anPeriod[static_cast<size_t>(m_nPhase * m_nChannels + nChannel)] * dGain;
    return static_cast<int16_t>(std::lround(d));
}

int CLossConcealer::Conceal(int16_t* pOut, int nFrames) {
    if (!m_bInGap) {
        StartGap();
    }
    int nSounding = 0;
    for (int f = 0; f < nFrames; ++f) {
        const double dGain = m_nPeriod > 0 ? GainAt(m_nGapFrames) : 0.0;
        for (int c = 0; c < m_nChannels; ++c) {
            pOut[f * m_nChannels + c] = dGain > 0.0 ? NextSample(c, dGain) : 0;
        }
        if (dGain > 0.0) {
            ++nSounding;
            // The phase moves only while sound is produced, so % never sees a zero period.
            m_nPhase = (m_nPhase + 1) % m_nPeriod;
        }
        ++m_nGapFrames;
    }
    return nSounding;
}

void CLossConcealer::Resume(int16_t* pFrames, int nFrames) {
    if (!m_bInGap) {
        return;
    }
    // At 22050 Hz the fade spans 66 frames, fewer in a shorter block, with weights from 1/67 to
    // 66/67.
    const int nFade = std::min(nFrames, m_nRate * CROSSFADE_MS / 1000);
    for (int f = 0; m_nPeriod > 0 && f < nFade; ++f) {
        // The gain goes on from where Conceal stopped, so after a gap of 60 ms or more the real
        // block fades in from silence.
        const double dGain = GainAt(m_nGapFrames + f);
        const double dIn = double(f + 1) / double(nFade + 1);
        for (int c = 0; c < m_nChannels; ++c) {
            int16_t& n = pFrames[f * m_nChannels + c];
            const double dOld = m_anPeriod[static_cast<size_t>(m_nPhase * m_nChannels + c)] * dGain;
            n = static_cast<int16_t>(std::lround(n * dIn + dOld * (1.0 - dIn)));
        }
        m_nPhase = (m_nPhase + 1) % m_nPeriod;
    }
    m_bInGap = false;
}
