// The codec's documented behaviour: worked cases, clamps at both ends, block layout, odd counts,
// state carried from block to block, and received blocks that are damaged or short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "AdpcmCodec.h"

namespace {

// Fill byte placed past the end of a block and in header byte 3, so any byte the encoder writes
// outside its header and codes shows up as a changed value.
constexpr uint8_t GUARD = 0xA5;

// One worked encoding: the start state, the input, and the exact codes, decoded samples and end
// state that the coding rules give for them.
struct EncodeCase {
    const char* szName;
    int16_t nPredictor;  // state before the first sample
    int nIndex;
    std::vector<int16_t> anSamples;
    std::vector<uint8_t> anCodes;    // one 4-bit code per sample
    std::vector<int16_t> anDecoded;  // what the decoder reproduces
    int16_t nEndPredictor;
    int nEndIndex;
};

// Trace of OneLargeSample: step 7 at index 0, d = 1000, 1000 * 4 / 7 = 571 caps at magnitude 7, so
// P moves by (15 * 7) >> 3 = 13 and the index by +8 to 8. CappedAtTop: step 32767 at index 88, d =
// 767 gives magnitude 0, P would reach 32000 + 4095 and is held at 32767, and the index drops to
// 87.
const EncodeCase kEncodeCases[] = {
    {"RisingThenFalling",
     0,
     0,
     {1000, 1000, 1000, 1000, -2000, 0},
     {7, 7, 7, 7, 15, 0},
     {13, 43, 106, 242, -52, -10},
     -10,
     39},
    {"OneLargeSample", 0, 0, {1000}, {7}, {13}, 13, 8},
    {"SilenceStaysSilent", 0, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 0, 0},
    // A difference of 0 counts as positive and moves P up by step >> 3 (step 337 at index 40).
    {"ZeroDifferenceAtLargeStep", 100, 40, {100}, {0}, {142}, 142, 39},
    // |d| * 4 < step: magnitude 0, but the sign still moves P down by step >> 3.
    {"SmallNegativeDifference", 100, 40, {50}, {8}, {58}, 58, 39},
    {"CappedAtTop", 32000, 88, {32767}, {0}, {32767}, 32767, 87},
    {"FlooredAtBottom", -32760, 88, {-32768}, {8}, {-32768}, -32768, 87},
};

// gtest then shows a case by its name alone in failure messages.
void PrintTo(const EncodeCase& c, std::ostream* pOut) {
    *pOut << c.szName;
}

class AdpcmEncodeCases : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(AdpcmEncodeCases, CodesStateAndDecodedSamples) {
    const EncodeCase& c = GetParam();
    const int nCount = static_cast<int>(c.anSamples.size());
    // Header plus one byte per two samples, rounded up: 6 samples need 3 code bytes.
    const int nBytes = ADPCM_HEADER_SIZE + (nCount + 1) / 2;
    // One spare byte past the block, preset to GUARD like the rest, catches a write past the end.
    std::vector<uint8_t> block(static_cast<size_t>(nBytes) + 1, GUARD);
    int16_t nPredictor = c.nPredictor;
    int nIndex = c.nIndex;

    AdpcmEncode(block.data(), c.anSamples.data(), nCount, nPredictor, nIndex);

    // The header records the state before encoding, little-endian, not the end state.
    EXPECT_EQ(block[0], static_cast<uint8_t>(c.nPredictor & 0xFF));
    EXPECT_EQ(block[1], static_cast<uint8_t>((static_cast<uint16_t>(c.nPredictor) >> 8)));
    EXPECT_EQ(block[2], c.nIndex);
    EXPECT_EQ(block[3], GUARD) << "byte 3 is never written";
    EXPECT_EQ(block[static_cast<size_t>(nBytes)], GUARD) << "wrote past the block";
    for (int i = 0; i < nCount; ++i) {
        // Sample i's code sits in byte HEADER + i / 2, in the low nibble for even i and the high
        // nibble for odd i.
        const uint8_t nByte = block[static_cast<size_t>(ADPCM_HEADER_SIZE + i / 2)];
        EXPECT_EQ((i % 2 == 0) ? (nByte & 15) : (nByte >> 4), c.anCodes[static_cast<size_t>(i)])
            << "sample " << i;
    }
    EXPECT_EQ(nPredictor, c.nEndPredictor);
    EXPECT_EQ(nIndex, c.nEndIndex);

    // One slot more than the count, holding a marker value, shows whether the decoder writes past
    // nCount samples.
    std::vector<int16_t> decoded(static_cast<size_t>(nCount) + 1, 0x5A5A);
    // Decoding starts from the header's state and applies the same updates, so it reproduces the
    // encoder's predictor after each sample.
    EXPECT_EQ(AdpcmDecode(decoded.data(), block.data(), nCount), nCount);
    EXPECT_EQ(decoded.back(), 0x5A5A);
    decoded.pop_back();
    EXPECT_EQ(decoded, c.anDecoded);
}

// The lambda names each instance after szName, so a failing case is reported by its name.
INSTANTIATE_TEST_SUITE_P(WorkedCases, AdpcmEncodeCases, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.szName); });

// Codes 7, 7, 7, 7, 15, 0 from the first worked case pack as 0x77, 0x77 and then 0x0F: the fifth
// code in the low nibble, the sixth in the high one.
TEST(AdpcmCodec, PacksTwoCodesPerByteLowNibbleFirst) {
    const int16_t anSamples[] = {1000, 1000, 1000, 1000, -2000, 0};
    uint8_t block[7] = {};
    int16_t nPredictor = 0;
    int nIndex = 0;
    AdpcmEncode(block, anSamples, 6, nPredictor, nIndex);
    EXPECT_EQ(block[4], 0x77);
    EXPECT_EQ(block[5], 0x77);
    EXPECT_EQ(block[6], 0x0F);
}

TEST(AdpcmCodec, HeaderPredictorIsLittleEndian) {
    uint8_t block[ADPCM_HEADER_SIZE] = {};
    int16_t nPredictor = -5;
    int nIndex = 17;
    // A count of zero writes only the header, and the test relies on no sample being read through
    // the null pointer.
    AdpcmEncode(block, nullptr, 0, nPredictor, nIndex);
    // -5 is 0xFFFB as 16 bits: the low byte 0xFB comes first.
    EXPECT_EQ(block[0], 0xFB);
    EXPECT_EQ(block[1], 0xFF);
    EXPECT_EQ(block[2], 17);
    EXPECT_EQ(nPredictor, -5) << "no samples, no change of state";
    EXPECT_EQ(nIndex, 17);
}

TEST(AdpcmCodec, OddCountLeavesHighNibbleOfLastByteZero) {
    // Counts 1, 3 and 255 leave a single code in the last byte; the buffer is preset to 0xFF so a
    // padding nibble left uncleared shows.
    for (int nCount : {1, 3, 255}) {
        std::vector<int16_t> samples(static_cast<size_t>(nCount), -20000);
        std::vector<uint8_t> block(static_cast<size_t>(ADPCM_HEADER_SIZE + (nCount + 1) / 2 + 1),
                                   0xFF);
        int16_t nPredictor = 0;
        int nIndex = 0;
        AdpcmEncode(block.data(), samples.data(), nCount, nPredictor, nIndex);
        // With an odd count the last code is sample nCount - 1, in byte HEADER + nCount / 2; count
        // 3 puts it in the low nibble of byte 5.
        const size_t nLast = static_cast<size_t>(ADPCM_HEADER_SIZE + nCount / 2);
        EXPECT_EQ(block[nLast] >> 4, 0) << "count " << nCount;
        EXPECT_NE(block[nLast] & 15, 0) << "count " << nCount;
        EXPECT_EQ(block[nLast + 1], 0xFF) << "wrote past the block, count " << nCount;
    }
}

// -5, 89 and 100000 lie below and above 0..88; the header shows the index the encoder held them
// to, and the returned state is back in range.
TEST(AdpcmCodec, OutOfRangeEncoderIndexIsTakenAsNearestValid) {
    const int16_t nSample = 0;
    for (auto [nIn, nHeader] : {std::pair{-5, 0}, std::pair{89, 88}, std::pair{100000, 88}}) {
        uint8_t block[5] = {};
        int16_t nPredictor = 0;
        int nIndex = nIn;
        AdpcmEncode(block, &nSample, 1, nPredictor, nIndex);
        EXPECT_EQ(block[2], nHeader) << "index " << nIn;
        EXPECT_GE(nIndex, 0);
        EXPECT_LE(nIndex, ADPCM_MAX_INDEX);
    }
}

// Speech-like test signal: two tones, loud enough to use the high steps.
std::vector<int16_t> MakeSignal(int nCount) {
    // The tones' amplitudes add to a peak of at most 11000.
    std::vector<int16_t> samples(static_cast<size_t>(nCount));
    for (int i = 0; i < nCount; ++i) {
        samples[static_cast<size_t>(i)] =
            static_cast<int16_t>(8000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.31));
    }
    return samples;
}

// Encodes one signal block by block with one shared state, as a sender would; each header must
// hold the state the previous block ended with.
TEST(AdpcmCodec, ConsecutiveBlocksCarryTheEncoderState) {
    const std::vector<int16_t> signal = MakeSignal(3 * ADPCM_BLOCK_SAMPLES);
    int16_t nPredictor = 0;
    int nIndex = 0;
    // Zeroed once and reused for all three blocks, so byte 3 still being 0 shows that no block
    // wrote it.
    uint8_t block[ADPCM_BLOCK_SIZE] = {};
    for (int nBlock = 0; nBlock < 3; ++nBlock) {
        const int16_t nStartPredictor = nPredictor;
        const int nStartIndex = nIndex;
        AdpcmEncode(block, signal.data() + nBlock * ADPCM_BLOCK_SAMPLES, ADPCM_BLOCK_SAMPLES,
                    nPredictor, nIndex);
        // Rebuilds the little-endian predictor from bytes 0 and 1.
        EXPECT_EQ(static_cast<int16_t>(block[0] | (block[1] << 8)), nStartPredictor);
        EXPECT_EQ(block[2], nStartIndex);
        EXPECT_EQ(block[3], 0) << "byte 3 of a zeroed send buffer stays 0";

        // Each block decodes by itself and ends where the encoder's predictor ended.
        int16_t anDecoded[ADPCM_BLOCK_SAMPLES];
        ASSERT_EQ(AdpcmDecodePayload(anDecoded, block, ADPCM_BLOCK_SIZE), ADPCM_BLOCK_SAMPLES);
        // The last decoded sample is the decoder's final predictor, which equals the encoder's end
        // predictor because both apply the same updates.
        EXPECT_EQ(anDecoded[ADPCM_BLOCK_SAMPLES - 1], nPredictor) << "block " << nBlock;
    }
    EXPECT_NE(nIndex, 0) << "the signal should have moved the step index";
}

TEST(AdpcmCodec, DecodedSpeechFollowsTheInput) {
    const std::vector<int16_t> signal = MakeSignal(ADPCM_BLOCK_SAMPLES * 8);
    int16_t nPredictor = 0;
    int nIndex = 0;
    double dSignal = 0;
    double dError = 0;
    // Eight blocks with the state carried between them.
    for (size_t nAt = 0; nAt < signal.size(); nAt += ADPCM_BLOCK_SAMPLES) {
        uint8_t block[ADPCM_BLOCK_SIZE] = {};
        int16_t anDecoded[ADPCM_BLOCK_SAMPLES];
        AdpcmEncode(block, &signal[nAt], ADPCM_BLOCK_SAMPLES, nPredictor, nIndex);
        AdpcmDecodePayload(anDecoded, block, ADPCM_BLOCK_SIZE);
        for (int i = 0; i < ADPCM_BLOCK_SAMPLES; ++i) {
            const double dIn = signal[nAt + static_cast<size_t>(i)];
            dSignal += dIn * dIn;
            dError += (dIn - anDecoded[i]) * (dIn - anDecoded[i]);
        }
    }
    // An energy ratio above 100 is an SNR above 20 dB, since 10 * log10(100) = 20.
    EXPECT_GT(dSignal, 100 * dError) << "signal-to-noise ratio below 20 dB";
}

TEST(AdpcmCodec, IndexByteAbove88DecodesAsIndex88) {
    uint8_t block[ADPCM_BLOCK_SIZE];
    for (int i = 0; i < ADPCM_BLOCK_SIZE; ++i) {
        // Arbitrary code bytes; the header bytes are read as a predictor or overwritten below.
        block[i] = static_cast<uint8_t>(i * 29 + 7);
    }
    block[2] = 88;
    int16_t anExpected[ADPCM_BLOCK_SAMPLES];
    // Reference output with the valid index 88 through AdpcmDecode; AdpcmDecodePayload with index
    // bytes 89, 128 and 255 must give the same samples, so both decoders agree on a full block and
    // any higher byte acts as 88.
    AdpcmDecode(anExpected, block, ADPCM_BLOCK_SAMPLES);
    for (int nByte : {89, 128, 255}) {
        block[2] = static_cast<uint8_t>(nByte);
        int16_t anDecoded[ADPCM_BLOCK_SAMPLES];
        ASSERT_EQ(AdpcmDecodePayload(anDecoded, block, ADPCM_BLOCK_SIZE), ADPCM_BLOCK_SAMPLES);
        EXPECT_TRUE(std::equal(anDecoded, anDecoded + ADPCM_BLOCK_SAMPLES, anExpected))
            << "index byte " << nByte;
    }
}

TEST(AdpcmCodec, DecoderIgnoresByte3) {
    // Predictor 0x0010 = 16, index 30, byte 3 zero; only byte 3 changes between the two decodes.
    uint8_t block[ADPCM_BLOCK_SIZE] = {0x10, 0x00, 30, 0};
    for (int i = ADPCM_HEADER_SIZE; i < ADPCM_BLOCK_SIZE; ++i) {
        block[i] = static_cast<uint8_t>(i);
    }
    int16_t anA[ADPCM_BLOCK_SAMPLES];
    int16_t anB[ADPCM_BLOCK_SAMPLES];
    AdpcmDecode(anA, block, ADPCM_BLOCK_SAMPLES);
    block[3] = 0xFF;
    AdpcmDecode(anB, block, ADPCM_BLOCK_SAMPLES);
    EXPECT_TRUE(std::equal(anA, anA + ADPCM_BLOCK_SAMPLES, anB));
}

TEST(AdpcmCodec, DecodeOfNoSamplesWritesNothing) {
    const uint8_t block[ADPCM_HEADER_SIZE] = {1, 2, 3, 0};
    int16_t nOut = 0x1234;
    EXPECT_EQ(AdpcmDecode(&nOut, block, 0), 0);
    // A negative count is treated like zero: result 0 and the output untouched.
    EXPECT_EQ(AdpcmDecode(&nOut, block, -1), 0);
    EXPECT_EQ(nOut, 0x1234);
}

TEST(AdpcmCodec, PayloadShorterThanABlockIsRefused) {
    // Each payload buffer holds only the bytes given (and one more), so ASan catches any read of
    // a full block from it; the output must stay untouched.
    for (int nLength : {0, 1, 4, 100, ADPCM_BLOCK_SIZE - 1}) {
        std::vector<uint8_t> payload(static_cast<size_t>(nLength) + 1, 0x33);
        std::vector<int16_t> out(ADPCM_BLOCK_SAMPLES, 0x5A5A);
        EXPECT_EQ(AdpcmDecodePayload(out.data(), payload.data(), nLength), 0) << nLength;
        EXPECT_EQ(std::count(out.begin(), out.end(), 0x5A5A), ADPCM_BLOCK_SAMPLES) << nLength;
    }
    int16_t nOut = 0;
    // A null payload is refused with 0 even when the length is a full block.
    EXPECT_EQ(AdpcmDecodePayload(&nOut, nullptr, ADPCM_BLOCK_SIZE), 0);
}

TEST(AdpcmCodec, LongerPayloadDecodesItsFirstBlockOnly) {
    std::vector<uint8_t> payload(ADPCM_BLOCK_SIZE + 40);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    // A valid index so the block decodes; the other bytes are arbitrary.
    payload[2] = 20;
    std::vector<int16_t> whole(ADPCM_BLOCK_SAMPLES + 1, 0x5A5A);
    std::vector<int16_t> exact(ADPCM_BLOCK_SAMPLES + 1, 0x5A5A);
    EXPECT_EQ(AdpcmDecodePayload(whole.data(), payload.data(), static_cast<int>(payload.size())),
              ADPCM_BLOCK_SAMPLES);
    EXPECT_EQ(AdpcmDecodePayload(exact.data(), payload.data(), ADPCM_BLOCK_SIZE),
              ADPCM_BLOCK_SAMPLES);
    // Bytes after the first block change nothing in the output, and the marker after the block's
    // samples stays.
    EXPECT_EQ(whole, exact);
    EXPECT_EQ(whole.back(), 0x5A5A) << "wrote more than 256 samples";
}

TEST(AdpcmTables, StepAndNextIndexTables) {
    // Spot values of the step table; 337 at index 40 is the step the worked cases use.
    EXPECT_EQ(g_anAdpcmStep[0], 7);
    EXPECT_EQ(g_anAdpcmStep[1], 8);
    EXPECT_EQ(g_anAdpcmStep[24], 73);
    EXPECT_EQ(g_anAdpcmStep[40], 337);
    EXPECT_EQ(g_anAdpcmStep[86], 27086);
    EXPECT_EQ(g_anAdpcmStep[88], 32767);
    for (int i = 1; i < ADPCM_STEP_COUNT; ++i) {
        EXPECT_GT(g_anAdpcmStep[i], g_anAdpcmStep[i - 1]) << i;
    }
    // Index change per magnitude: 0..3 move down by 1, 4..7 up by 2, 4, 6 and 8, and the result is
    // held within 0..88.
    const int anAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
    for (int i = 0; i < ADPCM_STEP_COUNT; ++i) {
        for (int m = 0; m < 8; ++m) {
            EXPECT_EQ(g_anAdpcmNextIndex[i][m], std::clamp(i + anAdjust[m], 0, 88)) << i << m;
        }
    }
    // Both ends of the clamp: 0 - 1 stays 0, and 85 + 8 = 93 becomes 88.
    EXPECT_EQ(g_anAdpcmNextIndex[0][0], 0);
    EXPECT_EQ(g_anAdpcmNextIndex[85][7], 88);
}

}  // namespace
