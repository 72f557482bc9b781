// The playout buffer against one table of arrival patterns. The clock is the pull itself: each
// tick the blocks that "arrive" are pushed, then one 512-frame unit is pulled. The blocks are real
// ADPCM, coded by the project's encoder from a voiced test tone, so the chain is the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "AdpcmCodec.h"
#include "CAdpcmChain.h"
#include "CPlayoutBuffer.h"

namespace {

constexpr int SILENT_LEAD = 4;  // blocks of digital silence first: all carry state (0, 0)
constexpr int BLOCKS = 700;
constexpr int WORD_GAP_FIRST = 350;  // blocks 350..357 (93 ms): a pause between two words
constexpr int WORD_GAP_LAST = 357;
constexpr int PAUSE_FIRST = 450;  // blocks PAUSE_FIRST..PAUSE_LAST: a pause between sentences
constexpr int PAUSE_LAST = 599;

bool InPause(int nBlock) {
    return nBlock < SILENT_LEAD || (nBlock >= WORD_GAP_FIRST && nBlock <= WORD_GAP_LAST) ||
           (nBlock >= PAUSE_FIRST && nBlock <= PAUSE_LAST);
}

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
            for (int i = 0; !InPause(b) && i < ADPCM_BLOCK_SAMPLES; ++i) {
                const double t = (b * ADPCM_BLOCK_SAMPLES + i) / 22050.0;
                const double dPhase = 2 * M_PI * 140 * t;
                const double dLevel = 0.7 + 0.3 * std::sin(0.37 * b);  // no two blocks alike
                aPcm[static_cast<size_t>(i)] = static_cast<int16_t>(
                    dLevel * (6000 * std::sin(dPhase) + 3000 * std::sin(2 * dPhase + 1) +
                              1500 * std::sin(3 * dPhase + 2)));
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
            return InPause(b) ? "z" : std::to_string(b);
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

// Expands a short form of a played sequence: "4-19" is 4 5 ... 19, "z*3" is z z z.
std::string Expand(const std::string& szShort) {
    std::string out;
    size_t nAt = 0;
    while (nAt < szShort.size()) {
        size_t nEnd = szShort.find(' ', nAt);
        nEnd = nEnd == std::string::npos ? szShort.size() : nEnd;
        const std::string token = szShort.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        std::vector<std::string> names;
        if (const size_t nStar = token.find('*'); nStar != std::string::npos) {
            names.assign(static_cast<size_t>(std::stoi(token.substr(nStar + 1))),
                         token.substr(0, nStar));
        } else if (const size_t nDash = token.find('-'); nDash != std::string::npos) {
            for (int n = std::stoi(token); n <= std::stoi(token.substr(nDash + 1)); ++n) {
                names.push_back(std::to_string(n));
            }
        } else {
            names.push_back(token);
        }
        for (const std::string& name : names) {
            out += (out.empty() ? "" : " ") + name;
        }
    }
    return out;
}

std::string RunCase(const SPlayoutCase& c, SPlayoutCounters& counters) {
    CPlayoutBuffer buffer(EPlayoutCodec::Adpcm);
    std::string played;
    std::vector<int16_t> aFrames(2 * CPlayoutBuffer::ADPCM_UNIT_FRAMES);
    buffer.Pull(aFrames.data(), CPlayoutBuffer::ADPCM_UNIT_FRAMES);  // the device was running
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
        {"in order", InOrderExcept(11, {}), 14, "S z*4 4-11 C", {12, 1, 0, 0, 0}},
        {"swapped pair", InOrderExcept(11, {{6, {7, 6}}}), 14, "S z*4 4-11 C", {12, 1, 0, 0, 0}},
        {"one lost", InOrderExcept(11, {}, {7}), 14, "S z*4 4-6 C 8-11 C", {11, 2, 0, 0, 0}},
        {"burst of five after a stall",
         InOrderExcept(16, {{11, {6, 7, 8, 9, 10}}}),
         20,
         "S z*4 4 5 C*4 10-16 C C",
         {13, 6, 0, 4, 0}},
        {"later than its deadline",
         InOrderExcept(11, {{9, {7}}}),
         14,
         "S z*4 4-6 C 8-11 C",
         {11, 2, 0, 1, 0}},
        {"repeated silent state reordered",
         InOrderExcept(8, {{1, {2, 1}}, {3, {3}}}),
         10,
         "S z*4 4-8",
         {9, 0, 0, 0, 0}},
    };
    std::map<int, std::vector<int>> lateRepeatedly;
    for (int b : {20, 30, 40, 50}) {
        lateRepeatedly[b + 2].push_back(b);  // each one unit after its play time (the lead)
    }
    // Blocks 4..299 come 0..4 units after their send time (two hops of 0..2 each, a fixed
    // pseudo-random pattern), the rest at once.
    std::map<int, std::vector<int>> jittery;
    for (int b = 0; b <= 639; ++b) {
        const unsigned nHash = static_cast<unsigned>(b) * 2654435761u;
        const int nDelay =
            b < 4 || b >= 300 ? 0 : static_cast<int>((nHash >> 8) % 3 + (nHash >> 20) % 3);
        jittery[b + nDelay].push_back(b);
    }
    std::map<int, std::vector<int>> lateBeforeThePause;
    for (int b : {190, 200, 210}) {
        lateBeforeThePause[b + 2].push_back(b);
    }
    const SPlayoutCase aLongCases[] = {
        // (Every talk spurt starts one device step, here one unit "S", after its first block.)
        // The first late block is concealed; after the second the delay grows by one unit (one
        // unit of concealment inserted), and later blocks just as late are played.
        {"repeated late arrivals grow the depth",
         InOrderExcept(60, lateRepeatedly),
         64,
         "S z*4 4-19 C 21-29 C 31 C 32-60 C",
         {59, 4, 0, 2, 0}},
        // Once the statistics show the extra unit is not needed, it is shed inside the next
        // pause between sentences, not in the short one between words before it; every speech
        // block before and after it is played.
        {"extra depth is shed in a pause between sentences, never in speech",
         InOrderExcept(639, lateRepeatedly),
         644,
         "S z*4 4-19 C 21-29 C 31 C 32-349 z*8 358-449 z*149 600-639 C*3",
         {637, 6, 1, 2, 0}},
        // The depth grew just before the pause (the third late block of some 200 arrivals is
        // more than 1 % of them): however quiet the arrivals are after it, the
        // unit stays through that pause, since the next stall may need it.
        {"depth that just grew is not shed in the next pause",
         InOrderExcept(639, lateBeforeThePause),
         644,
         "S z*4 4-189 C 191-199 C 201-209 C 211 C 212-349 z*8 358-449 z*150 600-639 C*2",
         {637, 6, 0, 3, 0}},
        // The depth follows the jitter up within the first few late blocks (6 of 296), then
        // plays every block however it arrives; once the jitter stops, the four units it grew
        // by are shed in the pause, and the next word plays at once again.
        {"depth follows jittery arrivals and shrinks in the pause after",
         jittery,
         644,
         "S z*4 C*4 7-8 C 10 C 11-26 C 28-29 C 31 C 32-349 z*8 358-449 z*147 600-639 C*3",
         {631, 12, 3, 6, 0}},
    };
    for (const auto& aTable :
         {std::span<const SPlayoutCase>(aCases), std::span<const SPlayoutCase>(aLongCases)}) {
        for (const SPlayoutCase& c : aTable) {
            SPlayoutCounters counters;
            const std::string played = RunCase(c, counters);
            EXPECT_EQ(played, Expand(c.pszPlayed)) << c.pszName;
            EXPECT_EQ(counters.nPlayed, c.counters.nPlayed) << c.pszName;
            EXPECT_EQ(counters.nConcealed, c.counters.nConcealed) << c.pszName;
            EXPECT_EQ(counters.nShed, c.counters.nShed) << c.pszName;
            EXPECT_EQ(counters.nDroppedLate, c.counters.nDroppedLate) << c.pszName;
            EXPECT_EQ(counters.nDroppedOverflow, c.counters.nDroppedOverflow) << c.pszName;
        }
    }
}

}  // namespace

namespace {

// Decoded MP3 frames: 1152 stereo frames each, a voiced tone whose level differs per frame.
std::vector<int16_t> PcmFrame(int nFrame) {
    std::vector<int16_t> a(2 * CPlayoutBuffer::PCM_UNIT_FRAMES);
    const double dLevel = 0.7 + 0.3 * std::sin(0.37 * nFrame);
    for (int i = 0; i < CPlayoutBuffer::PCM_UNIT_FRAMES; ++i) {
        const double t = (nFrame * CPlayoutBuffer::PCM_UNIT_FRAMES + i) / 44100.0;
        const auto n = static_cast<int16_t>(dLevel * 8000 * std::sin(2 * M_PI * 140 * t));
        a[static_cast<size_t>(2 * i)] = n;
        a[static_cast<size_t>(2 * i + 1)] = n;
    }
    return a;
}

// MP3 frames carry no coder chain: they play in arrival order, and a frame that does not come
// is filled with a continuation of the voice that starts without a click.
TEST(PlayoutBufferTest, PcmFramesWithOneLost) {
    CPlayoutBuffer buffer(EPlayoutCodec::Pcm);
    std::vector<int16_t> aUnit(2 * CPlayoutBuffer::PCM_UNIT_FRAMES);
    std::string played;
    int nMaxStep = 0;
    int16_t nLast = 0;
    for (int nTick = 0; nTick < 12; ++nTick) {
        if (nTick != 5 && nTick < 10) {
            const std::vector<int16_t> frame = PcmFrame(nTick);
            ASSERT_EQ(buffer.PushPcm(frame.data(), CPlayoutBuffer::PCM_UNIT_FRAMES), 0);
        }
        SPullInfo info;
        buffer.Pull(aUnit.data(), CPlayoutBuffer::PCM_UNIT_FRAMES, &info);
        std::string name = info.nConcealedFrames > 0 ? "C" : info.nSilentFrames > 0 ? "S" : "?";
        for (int f = 0; f < 10 && info.nRealFrames > 0; ++f) {
            const std::vector<int16_t> frame = PcmFrame(f);
            if (std::equal(frame.begin() + 1000, frame.end(), aUnit.begin() + 1000)) {
                name = std::to_string(f);
            }
        }
        played += (played.empty() ? "" : " ") + name;
        for (size_t i = 0; i < aUnit.size(); i += 2) {  // the largest step between frames
            nMaxStep = std::max(nMaxStep, std::abs(aUnit[i] - nLast));
            nLast = aUnit[i];
        }
    }
    EXPECT_EQ(played, "0 1 2 3 4 C 6 7 8 9 C C");
    const SPlayoutCounters c = buffer.Counters();
    EXPECT_EQ(c.nPlayed, 9u);
    EXPECT_EQ(c.nConcealed, 3u);
    // A 140 Hz tone of 8000 moves at most about 160 per frame; a seam would jump far more.
    EXPECT_LT(nMaxStep, 1200);
}

}  // namespace

namespace {

struct SPathResult {
    int nReceived = 0;
    SPlayoutCounters counters;
    double dMedianDelayMs = 0;  // send to play, over the blocks that played
};

// Sends the test stream over two simulated hops, each losing a datagram with probability 5 %
// and holding it 20 ms +- 10 ms (uniform, so datagrams overtake each other); a device pulls
// 12.5 ms at a time. Sender and receiver share the clock, so every delay is the path's and
// the playout's.
SPathResult RunJitteryPath(unsigned nSeed) {
    std::mt19937 random(nSeed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<std::pair<double, int>> arrivals;  // (time in s, block)
    for (int b = 0; b < BLOCKS; ++b) {
        double dAt = b * ADPCM_BLOCK_SAMPLES / 22050.0;
        bool bLost = false;
        for (int nHop = 0; nHop < 2; ++nHop) {
            bLost = bLost || uniform(random) < 0.05;
            dAt += 0.020 + (uniform(random) - 0.5) * 0.020;
        }
        if (!bLost) {
            arrivals.emplace_back(dAt, b);
        }
    }
    std::sort(arrivals.begin(), arrivals.end());
    SPathResult result;
    result.nReceived = static_cast<int>(arrivals.size());
    CPlayoutBuffer buffer(EPlayoutCodec::Adpcm);
    constexpr int PULL = 551;  // 12.5 ms
    std::vector<int16_t> aOut;
    std::vector<int16_t> aChunk(2 * PULL);
    size_t nNext = 0;
    const double dEnd = arrivals.back().first + 0.5;
    for (int nPull = 0; nPull * PULL / 44100.0 < dEnd; ++nPull) {
        const double dNow = nPull * PULL / 44100.0;
        for (; nNext < arrivals.size() && arrivals[nNext].first <= dNow; ++nNext) {
            buffer.PushAdpcm(Stream().aBlocks[static_cast<size_t>(arrivals[nNext].second)].data(),
                             ADPCM_BLOCK_SIZE);
        }
        buffer.Pull(aChunk.data(), PULL);
        aOut.insert(aOut.end(), aChunk.begin(), aChunk.end());
    }
    result.counters = buffer.Counters();
    // Output units are whole 512-frame blocks from the first frame on: find each spoken block.
    std::vector<double> aDelays;
    const size_t nUnitValues = 2 * CPlayoutBuffer::ADPCM_UNIT_FRAMES;
    for (size_t nUnit = 0; (nUnit + 1) * nUnitValues <= aOut.size(); ++nUnit) {
        const std::vector<int16_t> unit(
            aOut.begin() + static_cast<ptrdiff_t>(nUnit * nUnitValues),
            aOut.begin() + static_cast<ptrdiff_t>((nUnit + 1) * nUnitValues));
        const std::string name = NameUnit(unit, SPullInfo{});
        if (name != "z" && name != "?") {
            const double dPlayed = static_cast<double>(nUnit) * 512 / 44100.0;
            const double dSent = std::stoi(name) * ADPCM_BLOCK_SAMPLES / 22050.0;
            aDelays.push_back((dPlayed - dSent) * 1000);
        }
    }
    std::sort(aDelays.begin(), aDelays.end());
    result.dMedianDelayMs = aDelays.empty() ? 0 : aDelays[aDelays.size() / 2];
    return result;
}

// Two hops of 20 +- 10 ms: a datagram takes 20..60 ms, and the delay stays near the 99th
// percentile of that (plus up to a device step and a unit of rounding). A run that follows two
// or more missing blocks is placed by its arrival time, no earlier. Digital silence repeats one
// coder state, so the chain sees neither a lost block among it nor its order; a lost or
// overtaken silent block used to leave every later block a unit late (26..43 late of about
// 640). Silent runs and the first voiced block after them now move the chain on from their
// arrival times: 4..15 stay late.
TEST(PlayoutBufferTest, JitteryPathDelayAndLateBlocks) {
    for (unsigned nSeed : {1u, 2u, 3u}) {
        const SPathResult r = RunJitteryPath(nSeed);
        const double dLate = static_cast<double>(r.counters.nDroppedLate) / r.nReceived;
        std::printf("seed %u: received %d played %d concealed %d late %d shed %d delay %.1f ms\n",
                    nSeed, r.nReceived, static_cast<int>(r.counters.nPlayed),
                    static_cast<int>(r.counters.nConcealed),
                    static_cast<int>(r.counters.nDroppedLate), static_cast<int>(r.counters.nShed),
                    r.dMedianDelayMs);
        EXPECT_LE(dLate, 0.03) << "seed " << nSeed;
        EXPECT_LE(r.dMedianDelayMs, 85) << "seed " << nSeed;
    }
}

}  // namespace
