#pragma once
// Finds a sent speech signal in what a receiver played: the overall lag by cross-correlation,
// and block by block (one codec block of the input at a time) the lag that block came out at.
// A starved playback device pushes the rest of the speech later, a lost block with more queued
// behind it pulls it earlier: the lag moves in steps. The block lags are the path through all
// (block, lag) cells that collects the most correlation, less a penalty for every step that
// grows with its size: jitter moves single blocks by a few ms, while a strictly periodic
// synthetic vowel that also fits a quarter second away cannot pull the track there.
//
// Both signals are mono at one rate. The output is given as the stretch where the input would
// lie with zero latency, widened by the lag range: out[i - nMinLag] belongs to in[i] at lag 0,
// and the stretch holds in.size() + nMaxLag - nMinLag samples.

#include <cstddef>
#include <vector>

struct SMatchParams {
    int nRate = 22050;                 // samples per second of both signals
    int nBlock = 256;                  // samples per codec block at nRate
    int nMinLag = -1102;               // samples; a negative lag would mean output before input
    int nMaxLag = 13230;               // samples; the range holds at most 65536 lags
    double fStepPenalty = 0.2;         // correlation a change of lag must win back
    double fStepPenaltyPerMs = 0.004;  // and this much more per ms it moves
    double fMatchCorr = 0.4;           // a block that correlates this well at its lag came through
    double fActiveShare = 0.05;  // blocks with less energy than this share of the mean are pauses
};

struct SMatchResult {
    int nGlobalLag = 0;               // samples, peak of the whole-signal correlation
    double fGlobalCorr = 0;           // normalised correlation at that lag
    double fTrackedCorr = 0;          // normalised correlation with every block at its own lag
    int nBlocks = 0;                  // blocks of the input
    int nActiveBlocks = 0;            // blocks carrying speech
    int nMissedBlocks = 0;            // active blocks that do not correlate at their lag
    int nLagSteps = 0;                // times the block lag changed
    std::vector<int> anBlockLag;      // samples, lag of every block
    std::vector<int> anActiveLag;     // samples, lag of every active block that came through
    std::vector<double> afBlockCorr;  // correlation of every block at its lag; 0 for pauses
    std::vector<char> abMissed;       // 1 for an active block that did not come through
};

SMatchResult MatchSpeech(const std::vector<float>& afIn, const std::vector<float>& afOutStretch,
                         const SMatchParams& params);
