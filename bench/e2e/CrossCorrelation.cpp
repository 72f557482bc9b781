/*
 * Computes the linear cross-correlation of two float signals with a radix-2 FFT over interleaved
 * complex doubles, and the normalised correlation of two equal-length stretches. CrossCorrelate
 * packs both inputs into one complex buffer and transforms it forward with Fft once. It then
 * separates the two spectra, multiplies one by the other's conjugate and transforms the product
 * back with Fft's inverse mode.
 */
#include "CrossCorrelation.h"

#include <cmath>
#include <numbers>
#include <utility>

void Fft(std::vector<double>& a, size_t n, bool bInverse) {
    // Bit-reversal permutation: j tracks the bit-reversed i by adding one from the top bit down,
    // and each pair is swapped only once, when i < j.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t nBit = n >> 1;
        for (; j & nBit; nBit >>= 1) {
            j ^= nBit;
        }
        j ^= nBit;
        if (i < j) {
            std::swap(a[2 * i], a[2 * j]);
            std::swap(a[2 * i + 1], a[2 * j + 1]);
        }
    }
    // Butterfly passes for block lengths 2, 4, ..., n. The twiddle fRe + i fIm is advanced by
    // multiplying with the step root instead of calling cos and sin for every k.
    for (size_t nLen = 2; nLen <= n; nLen <<= 1) {
        const double fAngle =
            2 * std::numbers::pi / static_cast<double>(nLen) * (bInverse ? 1 : -1);
        const double fWRe = std::cos(fAngle);
        const double fWIm = std::sin(fAngle);
        for (size_t i = 0; i < n; i += nLen) {
            double fRe = 1;
            double fIm = 0;
            for (size_t k = 0; k < nLen / 2; ++k) {
                double* pU = &a[2 * (i + k)];
                double* pV = &a[2 * (i + k + nLen / 2)];
                const double fVRe = pV[0] * fRe - pV[1] * fIm;
                const double fVIm = pV[0] * fIm + pV[1] * fRe;
                pV[0] = pU[0] - fVRe;
                pV[1] = pU[1] - fVIm;
                pU[0] += fVRe;
                pU[1] += fVIm;
                const double fNext = fRe * fWRe - fIm * fWIm;
                fIm = fRe * fWIm + fIm * fWRe;
                fRe = fNext;
            }
        }
    }
    if (bInverse) {
        for (size_t i = 0; i < 2 * n; ++i) {
            a[i] /= static_cast<double>(n);
        }
    }
}

std::vector<double> CrossCorrelate(const std::vector<float>& x, const std::vector<float>& y) {
    // Padding to a power of two of at least x.size() + y.size() keeps the circular correlation
    // from wrapping. For example, sizes 3 and 4 give n = 8, and the largest index i + l used is 2
    // + 3 = 5.
    size_t n = 1;
    while (n < x.size() + y.size()) {
        n <<= 1;
    }
    // x in the real part, y in the imaginary part: one forward transform serves both.
    std::vector<double> a(2 * n, 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
        a[2 * i] = x[i];
    }
    for (size_t i = 0; i < y.size(); ++i) {
        a[2 * i + 1] = y[i];
    }
    Fft(a, n, false);
    // X[k] = (Z[k] + conj Z[n-k]) / 2, Y[k] = (Z[k] - conj Z[n-k]) / 2i; the product Y * conj X
    // transforms back to sum x[i] y[i + l].
    std::vector<double> b(2 * n);
    for (size_t k = 0; k < n; ++k) {
        // m is the mirror bin n - k, with k = 0 mapping to itself rather than to n.
        const size_t m = (n - k) % n;
        const double fZRe = a[2 * k], fZIm = a[2 * k + 1];
        const double fCRe = a[2 * m], fCIm = -a[2 * m + 1];
        const double fXRe = (fZRe + fCRe) / 2, fXIm = (fZIm + fCIm) / 2;
        const double fYRe = (fZIm - fCIm) / 2, fYIm = -(fZRe - fCRe) / 2;
        b[2 * k] = fYRe * fXRe + fYIm * fXIm;
        b[2 * k + 1] = fYIm * fXRe - fYRe * fXIm;
    }
    Fft(b, n, true);
    std::vector<double> afCorr(y.size());
    // Only the real part is kept, because the inverse of Y times conj X is real for real inputs
    // apart from rounding.
    for (size_t l = 0; l < y.size(); ++l) {
        afCorr[l] = b[2 * l];
    }
    return afCorr;
}

double NormalisedCorrelation(const float* px, const float* py, size_t n) {
    double fXY = 0, fXX = 0, fYY = 0;
    for (size_t i = 0; i < n; ++i) {
        fXY += static_cast<double>(px[i]) * py[i];
        fXX += static_cast<double>(px[i]) * px[i];
        fYY += static_cast<double>(py[i]) * py[i];
    }
    // The result is 0 when either energy is zero, which also covers n = 0; otherwise it lies in
    // [-1, 1].
    return fXX > 0 && fYY > 0 ? fXY / std::sqrt(fXX * fYY) : 0.0;
}
