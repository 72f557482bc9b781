// The playout buffer against one table of arrival patterns. The clock is the pull itself: each
// tick the blocks that "arrive" are pushed, then one 512-frame unit is pulled. The blocks are real
// ADPCM, coded by the project's encoder from a voiced test tone, so the chain is the real one.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "AdpcmCodec.h"
#include "CAdpcmChain.h"
#include "CPlayoutBuffer.h"

namespace {

constexpr int SILENT_LEAD = 4;  // blocks of digital silence first: all carry state (0, 0)
constexpr int BLOCKS = 40;

struct SStream {
    std::vector<std::vector<uint8_t>> aBlocks;
    std::vector<std::vector<int16_t>> aDecoded;
};

// A vowel-like tone (140 Hz with harmonics) after a few blocks of digital silence.
const SStream& Stream() {
    static const SStream stream = [] {
        SStream s;
        int16_t nPredictor = 0;
        int nIndex = 0;
        for (int b = 0; b < BLOCKS; ++b) {
            std::vector<int16_t> aPcm(ADPCM_BLOCK_SAMPLES, 0);
            for (int i = 0; b >= SILENT_LEAD && i < ADPCM_BLOCK_SAMPLES; ++i) {
                const double t = (b * ADPCM_BLOCK_SAMPLES + i) / 22050.0;
                const double dPhase = 2 * M_PI * 140 * t;
                aPcm[static_cast<size_t>(i)] =
                    static_cast<int16_t>(6000 * std::sin(dPhase) + 3000 * std::sin(2 * dPhase + 1) +
                                         1500 * std::sin(3 * dPhase + 2));
            }
            std::vector<uint8_t> aBlock(ADPCM_BLOCK_SIZE, 0);
            AdpcmEncode(aBlock.data(), aPcm.data(), ADPCM_BLOCK_SAMPLES, nPredictor, nIndex);
            std::vector<int16_t> aOut(ADPCM_BLOCK_SAMPLES);
            AdpcmDecode(aOut.data(), aBlock.data(), ADPCM_BLOCK_SAMPLES);
            s.aBlocks.push_back(aBlock);
            s.aDecoded.push_back(aOut);
        }
        return s;
    }();
    return stream;
}

// Names a pulled unit: the number of the block it plays ("z" for digital silence, whose blocks
// are alike), "C" concealed, "S" silence. The first samples after a gap are cross-faded, so the
// comparison looks at the unit's second half.
std::string NameUnit(const std::vector<int16_t>& aFrames, const SPullInfo& info) {
    if (info.nConcealedFrames > 0) {
        return "C";
    }
    if (info.nSilentFrames > 0) {
        return "S";
    }
    for (int b = 0; b < BLOCKS; ++b) {
        bool bSame = true;
        for (int k = 128; k < ADPCM_BLOCK_SAMPLES && bSame; ++k) {
            bSame = aFrames[static_cast<size_t>(4 * k + 2)] ==
                    Stream().aDecoded[static_cast<size_t>(b)][static_cast<size_t>(k)];
        }
        if (bSame) {
            return b < SILENT_LEAD ? "z" : std::to_string(b);
        }
    }
    return "?";
}

struct SPlayoutCase {
    const char* pszName;
    std::map<int, std::vector<int>> arrivals;  // tick -> blocks pushed before that tick's pull
    int nTicks;
    const char* pszPlayed;  // one name per tick, space-separated
    SPlayoutCounters counters;
};

std::map<int, std::vector<int>> InOrderExcept(int nLast, std::map<int, std::vector<int>> changes,
                                              std::vector<int> aMissing = {}) {
    std::map<int, std::vector<int>> arrivals;
    for (int b = 0; b <= nLast; ++b) {
        bool bChanged = false;
        for (const auto& [nTick, aBlocks] : changes) {
            for (int n : aBlocks) {
                bChanged = bChanged || n == b;
            }
        }
        for (int n : aMissing) {
            bChanged = bChanged || n == b;
        }
        if (!bChanged) {
            arrivals[b].push_back(b);
        }
    }
    for (const auto& [nTick, aBlocks] : changes) {
        for (int n : aBlocks) {
            arrivals[nTick].push_back(n);
        }
    }
    return arrivals;
}

std::string RunCase(const SPlayoutCase& c, SPlayoutCounters& counters) {
    CPlayoutBuffer buffer(EPlayoutCodec::Adpcm);
    std::string played;
    std::vector<int16_t> aFrames(2 * CPlayoutBuffer::ADPCM_UNIT_FRAMES);
    for (int nTick = 0; nTick < c.nTicks; ++nTick) {
        const auto it = c.arrivals.find(nTick);
        for (int b : it == c.arrivals.end() ? std::vector<int>{} : it->second) {
            EXPECT_EQ(
                buffer.PushAdpcm(Stream().aBlocks[static_cast<size_t>(b)].data(), ADPCM_BLOCK_SIZE),
                0);
        }
        SPullInfo info;
        buffer.Pull(aFrames.data(), CPlayoutBuffer::ADPCM_UNIT_FRAMES, &info);
        if (!played.empty()) {
            played.push_back(' ');
        }
        played.append(NameUnit(aFrames, info));
    }
    counters = buffer.Counters();
    return played;
}

TEST(PlayoutBufferTest, ArrivalPatterns) {
    const SPlayoutCase aCases[] = {
        {"in order", InOrderExcept(11, {}), 14, "z z z z 4 5 6 7 8 9 10 11 C C", {12, 2, 0, 0, 0}},
        {"swapped pair",
         InOrderExcept(11, {{6, {7, 6}}}),
         14,
         "z z z z 4 5 6 7 8 9 10 11 C C",
         {12, 2, 0, 0, 0}},
        {"one lost",
         InOrderExcept(11, {}, {7}),
         14,
         "z z z z 4 5 6 C 8 9 10 11 C C",
         {11, 3, 0, 0, 0}},
        {"burst of five after a stall",
         InOrderExcept(16, {{11, {6, 7, 8, 9, 10}}}),
         20,
         "z z z z 4 5 C C C C C 11 12 13 14 15 16 C C C",
         {12, 8, 0, 5, 0}},
        {"later than its deadline",
         InOrderExcept(11, {{9, {7}}}),
         14,
         "z z z z 4 5 6 C 8 9 10 11 C C",
         {11, 3, 0, 1, 0}},
        {"repeated silent state reordered",
         InOrderExcept(8, {{1, {2, 1}}, {3, {3}}}),
         10,
         "z z z z 4 5 6 7 8 C",
         {9, 1, 0, 0, 0}},
    };
    for (const SPlayoutCase& c : aCases) {
        SPlayoutCounters counters;
        const std::string played = RunCase(c, counters);
        EXPECT_EQ(played, c.pszPlayed) << c.pszName;
        EXPECT_EQ(counters.nPlayed, c.counters.nPlayed) << c.pszName;
        EXPECT_EQ(counters.nConcealed, c.counters.nConcealed) << c.pszName;
        EXPECT_EQ(counters.nShed, c.counters.nShed) << c.pszName;
        EXPECT_EQ(counters.nDroppedLate, c.counters.nDroppedLate) << c.pszName;
        EXPECT_EQ(counters.nDroppedOverflow, c.counters.nDroppedOverflow) << c.pszName;
    }
}

}  // namespace
