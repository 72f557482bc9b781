#pragma once
// Measures of processed speech against the clean original, for the capture-processing bench
// and its end-to-end test. Signals are mono floats with full scale +-32768.

#include <vector>

// Active speech level in dB below full scale (a full-scale square wave is 0 dB), by the
// envelope-and-threshold method: 30 ms envelope, 200 ms hangover, 15.9 dB margin. -200 for
// silence.
double ActiveSpeechLevelDb(const std::vector<float>& af, int nRate);

// Mean segmental SNR in dB of test against clean over 30 ms frames, each clamped to [-10, 35],
// over the frames where the clean speech is within 40 dB of its loudest frame. The gain the
// test signal applied to the speech over the second around each frame is taken off, so that
// slow level changes (the automatic gain) do not count as noise; a signal with nothing done to
// its speech (the unprocessed input) keeps a gain of 1.
double SegmentalSnrDb(const std::vector<float>& afClean, const std::vector<float>& afTest,
                      int nRate);

// Samples by which afOut lags afIn (0 .. nMaxLag), by cross-correlation.
int FindLag(const std::vector<float>& afIn, const std::vector<float>& afOut, int nMaxLag);

// afTest moved nLag samples earlier and scaled by the least-squares gain onto afClean, cut to
// the clean length (zeros past its end).
std::vector<float> AlignTo(const std::vector<float>& afClean, const std::vector<float>& afTest,
                           int nLag);

// As AlignTo, but each stretch of nChunk samples is placed on its own, within nSearch samples
// of the previous stretch's lag: for a received stream whose playout skipped or repeated
// blocks, which no single lag aligns.
std::vector<float> AlignPiecewise(const std::vector<float>& afClean,
                                  const std::vector<float>& afTest, int nLag, int nChunk,
                                  int nSearch);

// af at nFromRate brought to nToRate by libspeexdsp's resampler.
std::vector<float> Resample(const std::vector<float>& af, int nFromRate, int nToRate);
