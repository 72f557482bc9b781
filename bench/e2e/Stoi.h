#pragma once
// Short-time objective intelligibility (STOI) of a degraded speech signal against the clean one,
// after Taal, Hendriks, Heusdens and Jensen, "An Algorithm for Intelligibility Prediction of
// Time-Frequency Weighted Noisy Speech", IEEE TASLP 19(7), 2011. A value from about 0 (nothing
// of the speech's envelope survives) to 1 (the same envelopes in every band).
//
// Both signals are mono at one rate and aligned sample for sample (the caller removes the
// path's delay). They are brought to 10 kHz, cut into 256-sample Hann frames with half overlap;
// frames where the clean signal lies more than 40 dB below its loudest frame are left out of
// both. Each frame's spectrum is grouped into 15 one-third octave bands from 150 Hz; over every
// run of 30 frames (384 ms) and every band, the degraded envelope is scaled to the clean one's
// energy, clipped at 15 dB above it, and correlated with it. STOI is the mean correlation.

#include <vector>

// Returns the STOI, or -1 when fewer than 30 frames of speech remain.
double Stoi(const std::vector<float>& afClean, const std::vector<float>& afDegraded, int nRate);
