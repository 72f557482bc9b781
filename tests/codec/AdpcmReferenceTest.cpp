// The fast coders against a plain transcription of the coding rules (one division per sample,
// lookups in the published tables) on random and extreme signals from random start states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "AdpcmCodec.h"

namespace {

// The predictor is kept as int32 so the sum before clamping cannot wrap.
struct RefState {
    int32_t nPredictor;
    int nIndex;
};

// Holds a value to the int16 range -32768..32767.
int32_t Clamp16(int32_t n) {
    return std::clamp(n, -32768, 32767);
}

// Returns the codes; updates the state as the rules say.
std::vector<uint8_t> ReferenceEncode(const std::vector<int16_t>& samples, RefState& st) {
    std::vector<uint8_t> codes;
    for (int16_t s : samples) {
        // d spans -65535..65535, since the sample and the predictor are both in int16 range.
        const int32_t d = s - st.nPredictor;
        const int32_t nStep = g_anAdpcmStep[static_cast<size_t>(st.nIndex)];
        // Truncating division, then the cap; d = 0 counts as positive, so its code is 0 and the
        // predictor still rises.
        int32_t m = (std::abs(d) * 4) / nStep;
        if (m > 7) {
            m = 7;
        }
        // E.g. m = 7 at step 7: (15 * 7) >> 3 = 13.
        const int32_t nDelta = ((2 * m + 1) * nStep) >> 3;
        st.nIndex = g_anAdpcmNextIndex[static_cast<size_t>(st.nIndex)][static_cast<size_t>(m)];
        st.nPredictor = Clamp16(d < 0 ? st.nPredictor - nDelta : st.nPredictor + nDelta);
        codes.push_back(static_cast<uint8_t>(d < 0 ? m + 8 : m));
    }
    return codes;
}

// Takes the state by value, so the caller's start state survives; it sees only the codes, never a
// header.
std::vector<int16_t> ReferenceDecode(const std::vector<uint8_t>& codes, RefState st) {
    std::vector<int16_t> out;
    for (uint8_t nCode : codes) {
        const int32_t m = nCode & 7;
        const int32_t nDelta = ((2 * m + 1) * g_anAdpcmStep[static_cast<size_t>(st.nIndex)]) >> 3;
        st.nIndex = g_anAdpcmNextIndex[static_cast<size_t>(st.nIndex)][static_cast<size_t>(m)];
        st.nPredictor = Clamp16((nCode & 8) ? st.nPredictor - nDelta : st.nPredictor + nDelta);
        out.push_back(static_cast<int16_t>(st.nPredictor));
    }
    return out;
}

// Noise of a random loudness, full-scale jumps, and runs of one value, mixed per block.
std::vector<int16_t> RandomSignal(std::mt19937& rng, int nCount) {
    std::vector<int16_t> samples(static_cast<size_t>(nCount));
    // Kind 0 is noise, 1 is random full-scale jumps, 2 is runs of zero with a random full-range
    // sample about one time in eight.
    const int nKind = static_cast<int>(rng() % 3);
    // A power of two from 1 to 32768, so both quiet and loud noise get tried.
    const int nAmplitude = 1 << (rng() % 16);
    for (auto& s : samples) {
        if (nKind == 0) {
            s = static_cast<int16_t>(static_cast<int>(rng() % (2u * nAmplitude + 1)) - nAmplitude);
        } else if (nKind == 1) {
            s = (rng() % 2) ? int16_t{32767} : int16_t{-32768};
        } else {
            s = static_cast<int16_t>(rng() % 8 == 0 ? static_cast<int>(rng() % 65536) - 32768 : 0);
        }
    }
    return samples;
}

TEST(AdpcmReference, EncoderAndDecoderMatchThePlainRules) {
    // Each run draws a fresh seed; the trace prints it so a failing run can be repeated with that
    // seed.
    const unsigned nSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 rng(nSeed);
    for (int nRound = 0; nRound < 400; ++nRound) {
        // One round in five takes a count from 0 to 299, covering zero, odd counts and counts past
        // one block; the rest encode exactly one block's samples.
        const int nCount = nRound % 5 == 0 ? static_cast<int>(rng() % 300) : ADPCM_BLOCK_SAMPLES;
        const std::vector<int16_t> samples = RandomSignal(rng, nCount);
        // Start state from anywhere in the int16 range and any valid index.
        const RefState start{static_cast<int32_t>(rng() % 65536) - 32768,
                             static_cast<int>(rng() % ADPCM_STEP_COUNT)};

        RefState ref = start;
        const std::vector<uint8_t> codes = ReferenceEncode(samples, ref);

        // Sized to the header and codes exactly, with no spare byte.
        std::vector<uint8_t> block(static_cast<size_t>(ADPCM_HEADER_SIZE + (nCount + 1) / 2));
        int16_t nPredictor = static_cast<int16_t>(start.nPredictor);
        int nIndex = start.nIndex;
        AdpcmEncode(block.data(), samples.data(), nCount, nPredictor, nIndex);
        // ASSERT stops at the first differing round, so a failure names one round.
        ASSERT_EQ(nPredictor, ref.nPredictor) << "round " << nRound;
        ASSERT_EQ(nIndex, ref.nIndex) << "round " << nRound;
        for (int i = 0; i < nCount; ++i) {
            const uint8_t nByte = block[static_cast<size_t>(ADPCM_HEADER_SIZE + i / 2)];
            ASSERT_EQ(i % 2 ? nByte >> 4 : nByte & 15, codes[static_cast<size_t>(i)])
                << "round " << nRound << " sample " << i;
        }

        std::vector<int16_t> decoded(static_cast<size_t>(nCount));
        // AdpcmDecode takes its start state from the header, so matching the reference started
        // from start also checks the header.
        AdpcmDecode(decoded.data(), block.data(), nCount);
        ASSERT_EQ(decoded, ReferenceDecode(codes, start)) << "round " << nRound;
    }
}

TEST(AdpcmReference, DecoderMatchesThePlainRulesOnArbitraryBlocks) {
    const unsigned nSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 rng(nSeed);
    for (int nRound = 0; nRound < 400; ++nRound) {
        uint8_t block[ADPCM_BLOCK_SIZE];
        for (auto& b : block) {
            b = static_cast<uint8_t>(rng());
        }
        // The index byte is kept valid; out-of-range bytes are covered by the codec test.
        block[2] = static_cast<uint8_t>(rng() % ADPCM_STEP_COUNT);
        std::vector<uint8_t> codes;
        for (int i = 0; i < ADPCM_BLOCK_SAMPLES; ++i) {
            const uint8_t nByte = block[ADPCM_HEADER_SIZE + i / 2];
            codes.push_back(static_cast<uint8_t>(i % 2 ? nByte >> 4 : nByte & 15));
        }
        // Start state read as the decoder reads it: bytes 0 and 1 as a little-endian int16, the
        // index from byte 2.
        const RefState start{static_cast<int16_t>(block[0] | (block[1] << 8)), block[2]};
        std::vector<int16_t> decoded(ADPCM_BLOCK_SAMPLES);
        AdpcmDecodePayload(decoded.data(), block, ADPCM_BLOCK_SIZE);
        ASSERT_EQ(decoded, ReferenceDecode(codes, start)) << "round " << nRound;
    }
}

}  // namespace
