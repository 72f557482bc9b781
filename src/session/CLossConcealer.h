#pragma once
// Fills the gap of a lost block with a continuation of the voice before it, in the manner of the
// classic G.711 packet-loss concealment: the last pitch period (found by autocorrelation over the
// last 5..15 ms lags) is repeated, at full level for the first 10 ms, then fading linearly to
// silence at 60 ms. The first real samples after a gap are cross-faded from the continuation
// over 3 ms so the seam does not click.
//
// Works on 16-bit interleaved frames of any channel count (left == right for upsampled ADPCM);
// the pitch is searched on the first channel.
//
// Threads: a plain object used by one thread (the audio side of the playout buffer). The history
// is allocated by the constructor; nothing else allocates.

#include <cstdint>
#include <vector>

class CLossConcealer {
public:
    CLossConcealer(int nSampleRate, int nChannels);

    // Feeds frames that were really played (after any cross-fade), so a later gap continues them.
    void Remember(const int16_t* pFrames, int nFrames);

    // Writes nFrames frames of continuation. Returns how many of them carry sound; the rest (all
    // of them once the gap is 60 ms long, or when there is no voice to continue) are silence.
    int Conceal(int16_t* pOut, int nFrames);

    // A real block follows: cross-fades its first frames in place from the continuation when a
    // gap was being filled, then ends the gap. Call before Remember.
    void Resume(int16_t* pFrames, int nFrames);

    // Forgets the voice so far (the next gap after this is silence until voice is remembered).
    void Clear();

    bool InGap() const { return m_bInGap; }

private:
    void StartGap();
    int FindPitchPeriod() const;
    int16_t NextSample(int nChannel, double dGain);
    double GainAt(int nFrame) const;
    int16_t HistoryAt(int nFrameFromEnd, int nChannel) const;

    const int m_nRate;
    const int m_nChannels;
    const int m_nHistoryFrames;        // frames kept: enough for the longest lag plus its window
    std::vector<int16_t> m_anHistory;  // ring of interleaved frames
    int m_nHistoryNext = 0;            // ring position of the next frame written
    int m_nHistoryFilled = 0;          // frames written so far, capped at m_nHistoryFrames
    bool m_bInGap = false;
    int m_nPeriod = 0;                // frames in the repeated period
    int m_nGapFrames = 0;             // frames produced since the gap began
    int m_nPhase = 0;                 // position within the period
    std::vector<int16_t> m_anPeriod;  // the repeated period, interleaved, fixed at the gap's start
};
