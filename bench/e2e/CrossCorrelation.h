#pragma once
// Cross-correlation of two long signals through the FFT, and the normalised correlation of
// short stretches, for finding where a played copy of a signal lies in time.

#include <cstddef>
#include <vector>

// In-place iterative radix-2 FFT over interleaved (re, im) pairs; n must be a power of two.
// bInverse scales by 1/n.
void Fft(std::vector<double>& a, size_t n, bool bInverse);

// afCorr[l] = sum over i of x[i] * y[i + l] for l = 0 .. y.size() - 1 (terms past y's end are 0).
std::vector<double> CrossCorrelate(const std::vector<float>& x, const std::vector<float>& y);

// sum x*y / sqrt(sum x^2 * sum y^2) over n samples; 0 when either side is silent.
double NormalisedCorrelation(const float* px, const float* py, size_t n);
