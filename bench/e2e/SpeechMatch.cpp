/*
 * MatchSpeech first finds one lag for the whole input, then marks which codec blocks of the input
 * carry speech. It then finds the path of per-block lags that collects the most normalised
 * correlation, and keeps as found only those active blocks that correlate well enough and do not
 * claim output a better block already holds. Lags are handled as indices 0..nLags-1 from nMinLag,
 * and output index nAt + l is where input sample nAt lies at index l. EnergyPrefix feeds the
 * per-lag normalisation in CorrelationByLag, which both the global search and the block path use.
 * The final block loop turns path and flags into counts, per-block vectors and the correlation of
 * all blocks at their own lags.
 */
#include "SpeechMatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "CrossCorrelation.h"

namespace {

// Running sums of squares with a leading 0, so the energy of out[a, b) is afPrefix[b] -
// afPrefix[a] in one subtraction; for {1, 2, 3} it holds {0, 1, 5, 14}.
std::vector<double> EnergyPrefix(const std::vector<float>& af) {
    std::vector<double> afPrefix(af.size() + 1, 0.0);
    for (size_t i = 0; i < af.size(); ++i) {
        afPrefix[i + 1] = afPrefix[i] + static_cast<double>(af[i]) * af[i];
    }
    return afPrefix;
}

// Normalised correlation of the input stretch [nAt, nAt + nLen) with the output at every lag of
// the range, index 0 being nMinLag.
std::vector<double> CorrelationByLag(const std::vector<float>& afIn,
                                     const std::vector<float>& afOut,
                                     const std::vector<double>& afOutPrefix, size_t nAt,
                                     size_t nLen, size_t nLags) {
    // The output is read from nAt on, so index l of the cross-correlation lines x up with the
    // output starting at nAt + l, which is input nAt at lag l + nMinLag.
    const std::vector<float> x(afIn.begin() + static_cast<long>(nAt),
                               afIn.begin() + static_cast<long>(nAt + nLen));
    // The last lag needs nLags - 1 + nLen output samples past nAt; the end is clipped to the
    // output, so late lags may see a shorter y.
    const size_t nOutEnd = std::min(afOut.size(), nAt + nLags + nLen);
    const std::vector<float> y(afOut.begin() + static_cast<long>(nAt),
                               afOut.begin() + static_cast<long>(nOutEnd));
    std::vector<double> afCorr = CrossCorrelate(x, y);
    double fXX = 0;
    for (float f : x) {
        fXX += static_cast<double>(f) * f;
    }
    // Only the first nLags entries are kept; a shorter result is padded with zeros, which stay 0
    // after normalising.
    afCorr.resize(nLags, 0.0);
    for (size_t l = 0; l < nLags; ++l) {
        const size_t nFrom = nAt + l;
        const size_t nTo = std::min(afOut.size(), nFrom + nLen);
        // The output's energy under the same nLen-sample window, clipped at its end; a silent
        // input or silent window gives 0 rather than a division by zero.
        const double fYY = nFrom < nTo ? afOutPrefix[nTo] - afOutPrefix[nFrom] : 0.0;
        afCorr[l] = fXX > 0 && fYY > 0 ? afCorr[l] / std::sqrt(fXX * fYY) : 0.0;
    }
    return afCorr;
}

void FindGlobalLag(const std::vector<float>& afIn, const std::vector<float>& afOut,
                   const std::vector<double>& afOutPrefix, size_t nLags, const SMatchParams& p,
                   SMatchResult& r) {
    const std::vector<double> af =
        CorrelationByLag(afIn, afOut, afOutPrefix, 0, afIn.size(), nLags);
    // max_element returns the first of equal peaks, so ties go to the smallest lag.
    const size_t l = static_cast<size_t>(std::max_element(af.begin(), af.end()) - af.begin());
    r.nGlobalLag = static_cast<int>(l) + p.nMinLag;
    r.fGlobalCorr = af[l];
}

std::vector<char> ActiveBlocks(const std::vector<float>& afIn, size_t nBlock, size_t nBlocks,
                               double fShare) {
    std::vector<double> afEnergy(nBlocks, 0.0);
    // The mean covers whole blocks only; samples after the last full block are not looked at.
    double fMean = 0;
    for (size_t b = 0; b < nBlocks; ++b) {
        for (size_t i = b * nBlock; i < (b + 1) * nBlock; ++i) {
            afEnergy[b] += static_cast<double>(afIn[i]) * afIn[i];
        }
        fMean += afEnergy[b] / static_cast<double>(nBlocks);
    }
    std::vector<char> abActive(nBlocks);
    for (size_t b = 0; b < nBlocks; ++b) {
        // With the default share 0.05 and a mean block energy of 100, a block needs at least 5 to
        // count as speech; an all-zero block never counts.
        abActive[b] = afEnergy[b] > 0 && afEnergy[b] >= fShare * fMean;
    }
    return abActive;
}

// The best path of lags: afScore[l] is the most correlation a path ending at lag l has
// collected. Each block either stays at the lag of the block before or moves there from any lag
// l', paying fStepPenalty + fStepPenaltyPerMs * |l - l'|; the best l' for every l comes from one
// pass each way (a distance transform), so a row costs O(lags).
struct SLagPath {
    std::vector<int> anLag;           // index into the lag range, per block
    std::vector<double> afBlockCorr;  // correlation at that lag, per block
};

// The best value of afScore[l'] - fPerLag * |l - l'| for every l, and the l' it comes from.
void DistanceTransform(const std::vector<double>& afScore, double fPerLag,
                       std::vector<double>& afBest, std::vector<uint16_t>& anFrom) {
    // The forward pass lets each l take a better value carried from the left at fPerLag per step,
    // the backward pass one from the right; chained single steps give fPerLag * |l - l'| for any
    // distance. Strict comparisons keep l itself, with anFrom[l] == l, on ties. anFrom is
    // uint16_t, which limits the range to 65536 lags.
    const size_t n = afScore.size();
    for (size_t l = 0; l < n; ++l) {
        afBest[l] = afScore[l];
        anFrom[l] = static_cast<uint16_t>(l);
        if (l > 0 && afBest[l - 1] - fPerLag > afBest[l]) {
            afBest[l] = afBest[l - 1] - fPerLag;
            anFrom[l] = anFrom[l - 1];
        }
    }
    for (size_t l = n - 1; l-- > 0;) {
        if (afBest[l + 1] - fPerLag > afBest[l]) {
            afBest[l] = afBest[l + 1] - fPerLag;
            anFrom[l] = anFrom[l + 1];
        }
    }
}

SLagPath BestLagPath(const std::vector<float>& afIn, const std::vector<float>& afOut,
                     const std::vector<char>& abActive, size_t nBlock, size_t nLags,
                     const SMatchParams& p) {
    const size_t nBlocks = abActive.size();
    // Penalty per lag index: the default 0.004 per ms at 22050 Hz is about 0.00018 per sample, so
    // a 10 ms step of about 220 samples costs 0.2 + 0.04 = 0.24 of correlation.
    const double fPerLag = p.fStepPenaltyPerMs * 1000.0 / p.nRate;
    const std::vector<double> afOutPrefix = EnergyPrefix(afOut);
    // afCorrAll keeps every block's correlations and anFromAll every back pointer for the
    // backtrack, nBlocks * nLags entries each: about 12.3 million for 861 blocks (10 s at 22050
    // Hz, 256 per block) and the default 14333 lags.
    std::vector<double> afScore(nLags, 0.0), afMoved(nLags), afCorrAll(nBlocks * nLags, 0.0);
    std::vector<uint16_t> anFrom(nLags), anFromAll(nBlocks * nLags);
    for (size_t b = 0; b < nBlocks; ++b) {
        // afMoved comes from the scores up to the previous block, before this block's correlation
        // is added.
        DistanceTransform(afScore, fPerLag, afMoved, anFrom);
        double* pCorr = &afCorrAll[b * nLags];
        // Pause blocks add 0 at every lag, so the path crosses them at its lag unless a later
        // block pays for a step.
        if (abActive[b]) {
            const std::vector<double> af =
                CorrelationByLag(afIn, afOut, afOutPrefix, b * nBlock, nBlock, nLags);
            std::copy(af.begin(), af.end(), pCorr);
        }
        for (size_t l = 0; l < nLags; ++l) {
            // At b == 0 every score is still 0 and each lag is its own best origin, so the first
            // block's lag comes from correlation alone.
            const double fMove = afMoved[l] - (b == 0 ? 0.0 : p.fStepPenalty);
            // A move counts only when the best origin is another lag and still beats staying after
            // the fixed penalty; anFromAll then holds the previous block's lag index.
            const bool bMove = anFrom[l] != l && fMove > afScore[l];
            anFromAll[b * nLags + l] = bMove ? anFrom[l] : static_cast<uint16_t>(l);
            afScore[l] = (bMove ? fMove : afScore[l]) + pCorr[l];
        }
    }
    SLagPath path;
    path.anLag.assign(nBlocks, 0);
    path.afBlockCorr.assign(nBlocks, 0.0);
    // The backtrack starts at the lag with the highest total and follows the stored back pointers
    // from the last block to the first.
    size_t l =
        static_cast<size_t>(std::max_element(afScore.begin(), afScore.end()) - afScore.begin());
    for (size_t b = nBlocks; b-- > 0;) {
        path.anLag[b] = static_cast<int>(l);
        path.afBlockCorr[b] = afCorrAll[b * nLags + l];
        l = anFromAll[b * nLags + l];
    }
    return path;
}

// A block that found its way only onto output another block fits better (a lost block in a
// sustained vowel "found" in its neighbour's sound) did not come through: each stretch of output
// belongs to one block.
void ReleaseSharedOutput(const SLagPath& path, size_t nBlock, double fMatchCorr,
                         std::vector<char>& abFound) {
    std::vector<size_t> anOrder;
    for (size_t b = 0; b < abFound.size(); ++b) {
        // Blocks below fMatchCorr drop out first and claim no output.
        abFound[b] = abFound[b] && path.afBlockCorr[b] >= fMatchCorr;
        if (abFound[b]) {
            anOrder.push_back(b);
        }
    }
    // The best-correlated blocks claim their output first; blocks of equal correlation may come in
    // any order, as std::sort is not stable.
    std::sort(anOrder.begin(), anOrder.end(),
              [&](size_t a, size_t b) { return path.afBlockCorr[a] > path.afBlockCorr[b]; });
    std::vector<std::pair<size_t, size_t>> aTaken;  // output stretches [from, to), sorted
    for (size_t b : anOrder) {
        // The block's stretch in afOut's indices: the input position b * nBlock moved by its lag
        // index.
        const size_t nFrom = b * nBlock + static_cast<size_t>(path.anLag[b]);
        const size_t nTo = nFrom + nBlock;
        // aTaken is sorted by start; only the first stretch starting at or after nFrom and the one
        // before it are checked for overlap.
        auto it = std::lower_bound(aTaken.begin(), aTaken.end(), std::make_pair(nFrom, size_t{0}));
        size_t nShared = 0;
        if (it != aTaken.end() && it->first < nTo) {
            nShared += std::min(nTo, it->second) - it->first;
        }
        if (it != aTaken.begin() && std::prev(it)->second > nFrom) {
            nShared += std::min(nTo, std::prev(it)->second) - nFrom;
        }
        // With nBlock 256, 129 shared samples mark the block not found while 128 keep it and add
        // its stretch, so taken stretches may overlap by up to half a block.
        if (2 * nShared > nBlock) {
            abFound[b] = 0;
        } else {
            aTaken.insert(it, {nFrom, nTo});
        }
    }
}

}  // namespace

SMatchResult MatchSpeech(const std::vector<float>& afIn, const std::vector<float>& afOut,
                         const SMatchParams& p) {
    SMatchResult r;
    // The default range, -1102 to 13230, gives 14333 lags.
    const size_t nLags = static_cast<size_t>(p.nMaxLag - p.nMinLag) + 1;
    FindGlobalLag(afIn, afOut, EnergyPrefix(afOut), nLags, p, r);
    const size_t nBlock = static_cast<size_t>(p.nBlock);
    // Input samples after the last whole block take no part.
    const size_t nBlocks = afIn.size() / nBlock;
    r.nBlocks = static_cast<int>(nBlocks);
    const std::vector<char> abActive = ActiveBlocks(afIn, nBlock, nBlocks, p.fActiveShare);
    const SLagPath path = BestLagPath(afIn, afOut, abActive, nBlock, nLags, p);
    // Only active blocks can be found; ReleaseSharedOutput narrows this set.
    std::vector<char> abFound = abActive;
    ReleaseSharedOutput(path, nBlock, p.fMatchCorr, abFound);
    double fXY = 0, fXX = 0, fYY = 0;
    for (size_t b = 0; b < nBlocks; ++b) {
        const int nLag = path.anLag[b] + p.nMinLag;
        // Steps are counted over all blocks, pauses included.
        if (b > 0 && path.anLag[b] != path.anLag[b - 1]) {
            ++r.nLagSteps;
        }
        const bool bMissed = abActive[b] && !abFound[b];
        if (abActive[b]) {
            ++r.nActiveBlocks;
            if (bMissed) {
                ++r.nMissedBlocks;
            } else {
                r.anActiveLag.push_back(nLag);
            }
        }
        r.anBlockLag.push_back(nLag);
        // Pauses report correlation 0 and are never missed; with fMatchCorr above 0, an active
        // block has a nonzero correlation or a missed flag.
        r.afBlockCorr.push_back(abActive[b] ? path.afBlockCorr[b] : 0.0);
        r.abMissed.push_back(bMissed ? 1 : 0);
        // Every block, pauses and missed ones included, enters the tracked correlation at its own
        // lag, with samples past the output's end skipped.
        const size_t nOutAt = b * nBlock + static_cast<size_t>(path.anLag[b]);
        for (size_t i = 0; i < nBlock && nOutAt + i < afOut.size(); ++i) {
            const double x = afIn[b * nBlock + i], y = afOut[nOutAt + i];
            fXY += x * y;
            fXX += x * x;
            fYY += y * y;
        }
    }
    r.fTrackedCorr = fXX > 0 && fYY > 0 ? fXY / std::sqrt(fXX * fYY) : 0.0;
    return r;
}
