#pragma once
// Internal to the codec (and its tests): the tables that let the inner loops do one table load
// and one multiplication per sample. They are derived at compile time from the step and
// next-index tables, so both coders follow exactly the arithmetic of the block format.

#include <array>
#include <cstddef>
#include <cstdint>

#include "AdpcmCodec.h"

namespace adpcm_detail {

inline constexpr std::array<int32_t, ADPCM_STEP_COUNT> anStep = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

inline constexpr int32_t anIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

constexpr int32_t NextIndex(int nIndex, int m) {
    const int32_t nNext = nIndex + anIndexAdjust[m];
    return nNext < 0 ? 0 : (nNext > ADPCM_MAX_INDEX ? ADPCM_MAX_INDEX : nNext);
}

// The quantiser's reciprocal of a step: ceil(2^34 / step). Rounding up makes (|d| * magic) >> 32
// never fall below (|d| * 4) / step; the excess before the shift's truncation is under
// |d| / 2^32, less than the gap of at least 1 / step to the next integer while |d| < 2 * step.
// Above that the quotient is 8 or more and the magnitude is 7 either way. The codec tests prove
// it for all 89 steps and every |d| up to 65535.
constexpr uint32_t StepMagic(int32_t nStep) {
    return static_cast<uint32_t>(((uint64_t{1} << 34) + static_cast<uint64_t>(nStep) - 1) /
                                 static_cast<uint64_t>(nStep));
}

// min(7, (nAbs * 4) / step) for a difference magnitude nAbs of 0..65535 at a step whose
// StepMagic is nMagic. The encoder's only way to quantise.
inline uint64_t QuantiseMagnitude(uint64_t nAbs, uint64_t nMagic) {
    const uint64_t m = (nAbs * nMagic) >> 32;
    return m > 7 ? 7 : m;
}

// The code (sign bit 3, magnitude 0..7) of difference nDiff (sample minus predictor,
// -65535..65535) at a step whose StepMagic is nMagic: min(7, |nDiff| * 4 / step) with a truncating
// division, plus 8 when nDiff < 0.
inline uint32_t Quantise(int32_t nDiff, uint32_t nMagic) {
    const uint32_t nSign = nDiff < 0 ? 8u : 0u;
    const uint64_t nAbs = static_cast<uint64_t>(nDiff < 0 ? -nDiff : nDiff);
    return static_cast<uint32_t>(QuantiseMagnitude(nAbs, nMagic)) | nSign;
}

// One step of the coder from a given index and code. A row holds the 16 codes of one index:
// magnitudes 0..7 with the sign clear, then 0..7 with it set, so a coder picks the half by sign
// and the entry by magnitude with one scaled load.
struct AdpcmTransition {
    int32_t nDelta;     // signed predictor change, +-(((2m + 1) * step) >> 3)
    uint32_t nNextRow;  // 16 * the next index: where the next sample's row starts
};

constexpr std::array<AdpcmTransition, ADPCM_STEP_COUNT * 16> BuildTransitions() {
    std::array<AdpcmTransition, ADPCM_STEP_COUNT * 16> table{};
    for (int nIndex = 0; nIndex < ADPCM_STEP_COUNT; ++nIndex) {
        for (int nCode = 0; nCode < 16; ++nCode) {
            const int m = nCode & 7;
            const int32_t nDelta = ((2 * m + 1) * anStep[nIndex]) >> 3;
            AdpcmTransition& t = table[static_cast<size_t>(nIndex * 16 + nCode)];
            t.nDelta = (nCode & 8) ? -nDelta : nDelta;
            t.nNextRow = static_cast<uint32_t>(NextIndex(nIndex, m) * 16);
        }
    }
    return table;
}

inline constexpr std::array<AdpcmTransition, ADPCM_STEP_COUNT* 16> aTransition = BuildTransitions();

// The StepMagic of the next index, laid out like aTransition so that the encoder fetches it with
// the same row and code, in parallel with the transition, instead of after it.
constexpr std::array<uint64_t, ADPCM_STEP_COUNT * 16> BuildNextMagic() {
    std::array<uint64_t, ADPCM_STEP_COUNT * 16> table{};
    for (int nIndex = 0; nIndex < ADPCM_STEP_COUNT; ++nIndex) {
        for (int nCode = 0; nCode < 16; ++nCode) {
            table[static_cast<size_t>(nIndex * 16 + nCode)] =
                StepMagic(anStep[NextIndex(nIndex, nCode & 7)]);
        }
    }
    return table;
}

inline constexpr std::array<uint64_t, ADPCM_STEP_COUNT* 16> anNextMagic = BuildNextMagic();

inline constexpr std::array<uint32_t, ADPCM_STEP_COUNT> BuildMagic() {
    std::array<uint32_t, ADPCM_STEP_COUNT> an{};
    for (int i = 0; i < ADPCM_STEP_COUNT; ++i) {
        an[static_cast<size_t>(i)] = StepMagic(anStep[static_cast<size_t>(i)]);
    }
    return an;
}

inline constexpr std::array<uint32_t, ADPCM_STEP_COUNT> anMagic = BuildMagic();

}  // namespace adpcm_detail
