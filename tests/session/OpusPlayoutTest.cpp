// The playout buffer's Opus stream against a table of arrival patterns. The clock is the pull
// itself: each tick the frames that "arrive" are pushed, then one 20 ms unit is pulled. The
// frames are real Opus, coded from speech-like sound, so the decoder, its FEC and its concealment
// are the real ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../codec/SpeechLike.h"
#include "AdpcmCodec.h"
#include "COpusVoiceEncoder.h"
#include "CPlayoutBuffer.h"
#include "CVoicePlayout.h"
#include "OpusPayload.h"

namespace {

constexpr int FRAMES = 60;
constexpr uint16_t FIRST_SEQUENCE = 65500;  // the sequence wraps inside every case

// Opus frames of one second and a fifth of speech-like sound, without their payload headers.
const std::vector<std::vector<uint8_t>>& Frames() {
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> out;
        COpusVoiceEncoder enc;
        if (enc.Open(OPUS_VOICE_RATE) != 0) {
            return out;
        }
        const std::vector<int16_t> speech = SpeechLike(OPUS_VOICE_RATE, 1.3);
        uint8_t abPayload[OPUS_MAX_PAYLOAD_SIZE];
        for (size_t i = 0; i + OPUS_VOICE_FRAME_SAMPLES <= speech.size() && out.size() < FRAMES;
             i += OPUS_VOICE_FRAME_SAMPLES) {
            enc.Feed(&speech[i], OPUS_VOICE_FRAME_SAMPLES);
            const int nLength = enc.EncodePayload(abPayload, sizeof abPayload);
            SOpusPayload parsed;
            if (nLength > 0 &&
                ParseOpusPayload({abPayload, static_cast<size_t>(nLength)}, parsed)) {
                out.emplace_back(parsed.frame.begin(), parsed.frame.end());
            }
        }
        return out;
    }();
    return frames;
}

// Frame n of the stream as a payload with sequence FIRST_SEQUENCE + n * nStep.
std::vector<uint8_t> Payload(int nFrame, int nStep = 1) {
    std::vector<uint8_t> payload(OPUS_MAX_PAYLOAD_SIZE);
    const auto& frame = Frames()[static_cast<size_t>(nFrame)];
    const int nLength =
        WriteOpusPayload(payload, static_cast<uint16_t>(FIRST_SEQUENCE + nFrame * nStep),
                         static_cast<uint32_t>(nFrame * OPUS_VOICE_FRAME_SAMPLES), frame);
    payload.resize(static_cast<size_t>(std::max(nLength, 0)));
    return payload;
}

struct SOpusCase {
    const char* pszName;
    std::map<int, std::vector<int>> arrivals;  // tick -> frames pushed before that tick's pull
    int nStep;                                 // sequence step between frames
    SPlayoutCounters counters;                 // played, concealed, shed, late, overflow, FEC
};

// Frames 0..39 in order, frame f at tick f - nLead (the first nLead + 1 at tick 0: the buffer
// then holds nLead frames ahead), except those moved to other ticks or lost.
std::map<int, std::vector<int>> InOrderExcept(std::map<int, std::vector<int>> moved,
                                              std::vector<int> aLost = {}, int nLead = 0) {
    std::map<int, std::vector<int>> arrivals;
    for (int f = 0; f < 40; ++f) {
        bool bMoved = std::find(aLost.begin(), aLost.end(), f) != aLost.end();
        for (const auto& [nTick, aFrames] : moved) {
            bMoved = bMoved || std::find(aFrames.begin(), aFrames.end(), f) != aFrames.end();
        }
        if (!bMoved) {
            arrivals[std::max(0, f - nLead)].push_back(f);
        }
    }
    for (const auto& [nTick, aFrames] : moved) {
        for (int f : aFrames) {
            arrivals[nTick].push_back(f);
        }
    }
    return arrivals;
}

SPlayoutCounters RunCase(const SOpusCase& c, std::string& kinds) {
    CPlayoutBuffer buffer(EPlayoutCodec::Opus);
    std::vector<int16_t> aUnit(2 * CPlayoutBuffer::OPUS_UNIT_FRAMES);
    buffer.Pull(aUnit.data(), CPlayoutBuffer::OPUS_UNIT_FRAMES);  // the device was running
    for (int nTick = 0; nTick < 50; ++nTick) {
        const auto it = c.arrivals.find(nTick);
        for (int f : it == c.arrivals.end() ? std::vector<int>{} : it->second) {
            const std::vector<uint8_t> payload = Payload(f, c.nStep);
            EXPECT_EQ(buffer.PushOpus(payload.data(), static_cast<int>(payload.size()), 2), 0);
        }
        SPullInfo info;
        buffer.Pull(aUnit.data(), CPlayoutBuffer::OPUS_UNIT_FRAMES, &info);
        kinds += info.nRealFrames > 441 ? 'R' : info.nConcealedFrames > 441 ? 'C' : 'S';
    }
    return buffer.Counters();
}

TEST(OpusPlayoutTest, ArrivalPatterns) {
    ASSERT_EQ(Frames().size(), static_cast<size_t>(FRAMES));
    const SOpusCase aCases[] = {
        // Every frame plays once; after the last the decoder stands in for three more.
        {"in order", InOrderExcept({}), 1, {40, 3, 0, 0, 0, 0}},
        // Frames are put back in sequence order, not thrown away.
        {"swapped pair", InOrderExcept({{6, {7, 6}}}), 1, {40, 3, 0, 0, 0, 0}},
        {"three overtaken, one frame held",
         InOrderExcept({{10, {12, 11, 10}}}, {}, 1),
         1,
         {40, 3, 0, 0, 0, 0}},
        // A lost frame is concealed once, by the decoder alone: from the next frame's FEC when
        // that frame is already held, by its concealment when it is not.
        {"one lost, next frame held", InOrderExcept({}, {7}, 1), 1, {39, 4, 0, 0, 0, 1}},
        {"one lost, next frame not here yet",
         InOrderExcept({{9, {8}}}, {7}),
         1,
         {39, 4, 0, 0, 0, 0}},
        // Two in a row: concealment for the first, FEC for the second.
        {"two lost", InOrderExcept({}, {20, 21}, 1), 1, {38, 5, 0, 0, 0, 1}},
        // Frame 8 comes after its play time (a talk spurt starts one device step, here one
        // frame, late): its place was filled from frame 9's FEC, it is counted late.
        {"later than its play time", InOrderExcept({{10, {8}}}), 1, {39, 4, 0, 1, 0, 1}},
        // A sender stepping its sequence by 4 is a new stream every frame: each plays once, in
        // turn, with nothing concealed between them (no three frames of concealment apiece).
        {"sequence steps by four", InOrderExcept({}), 4, {40, 3, 0, 0, 0, 0}},
    };
    for (const SOpusCase& c : aCases) {
        std::string kinds;
        const SPlayoutCounters n = RunCase(c, kinds);
        EXPECT_EQ(n.nPlayed, c.counters.nPlayed) << c.pszName << " " << kinds;
        EXPECT_EQ(n.nConcealed, c.counters.nConcealed) << c.pszName << " " << kinds;
        EXPECT_EQ(n.nDroppedLate, c.counters.nDroppedLate) << c.pszName << " " << kinds;
        EXPECT_EQ(n.nRecovered, c.counters.nRecovered) << c.pszName << " " << kinds;
        EXPECT_EQ(n.nShed, c.counters.nShed) << c.pszName << " " << kinds;
    }
}

}  // namespace

namespace {

// ADPCM blocks of a voiced tone, then (from block nSilentFrom on) digital silence.
std::vector<std::vector<uint8_t>> AdpcmBlocks(int nBlocks, int nSilentFrom) {
    std::vector<std::vector<uint8_t>> blocks;
    int16_t nPredictor = 0;
    int nIndex = 0;
    for (int b = 0; b < nBlocks; ++b) {
        std::vector<int16_t> aPcm(ADPCM_BLOCK_SAMPLES, 0);
        for (int i = 0; b < nSilentFrom && i < ADPCM_BLOCK_SAMPLES; ++i) {
            const double t = (b * ADPCM_BLOCK_SAMPLES + i) / 22050.0;
            aPcm[static_cast<size_t>(i)] =
                static_cast<int16_t>(6000 * std::sin(2 * M_PI * 140 * t));
        }
        std::vector<uint8_t> block(ADPCM_BLOCK_SIZE);
        AdpcmEncode(block.data(), aPcm.data(), ADPCM_BLOCK_SAMPLES, nPredictor, nIndex);
        blocks.push_back(block);
    }
    return blocks;
}

struct SSwitchResult {
    SPlayoutCounters adpcm;
    SPlayoutCounters opus;
};

// One second of speech in one codec, then the sender switches in mid-speech to the other for a
// second followed by half a second of silence. Every datagram takes 5 ms; the device pulls 10 ms.
SSwitchResult RunSwitch(bool bOpusFirst) {
    const double ADPCM_PERIOD = ADPCM_BLOCK_SAMPLES / 22050.0;
    std::vector<std::pair<double, std::vector<uint8_t>>> sends;  // (time, payload); Opus marked
    std::vector<bool> abOpus;
    const auto opus = [&](double dFrom, double dTo, int nFirstFrame) {
        for (int f = 0; dFrom + f * 0.020 < dTo && nFirstFrame + f < FRAMES; ++f) {
            sends.emplace_back(dFrom + f * 0.020, Payload(nFirstFrame + f));
            abOpus.push_back(true);
        }
    };
    const auto adpcm = [&](double dFrom, double dTo, int nSilentFrom) {
        const auto blocks =
            AdpcmBlocks(static_cast<int>((dTo - dFrom) / ADPCM_PERIOD), nSilentFrom);
        for (size_t b = 0; b < blocks.size(); ++b) {
            sends.emplace_back(dFrom + static_cast<double>(b) * ADPCM_PERIOD, blocks[b]);
            abOpus.push_back(false);
        }
    };
    if (bOpusFirst) {
        opus(0, 1.0, 0);
        adpcm(1.0, 2.5, static_cast<int>(1.0 / ADPCM_PERIOD));
    } else {
        adpcm(0, 1.0, 1000);
        opus(1.0, 2.0, 0);
        // Opus frames of silence are not at hand: the stream simply ends; its tail is allowed.
    }
    const std::atomic<int> nVolume{24};  // 0 dB
    CVoicePlayout playout(nVolume);
    std::vector<int16_t> aChunk(2 * 441);
    size_t nNext = 0;
    for (int nPull = 0; nPull < 300; ++nPull) {
        const double dNow = nPull * 0.010;
        for (; nNext < sends.size() && sends[nNext].first + 0.005 <= dNow; ++nNext) {
            const std::vector<uint8_t>& payload = sends[nNext].second;
            if (abOpus[nNext]) {
                playout.PushOpus(payload.data(), static_cast<int>(payload.size()), 2);
            } else {
                playout.PushAdpcm(payload.data(), static_cast<int>(payload.size()));
            }
        }
        playout.Pull(aChunk.data(), 441);
    }
    return {playout.Counters(EPlayoutCodec::Adpcm), playout.Counters(EPlayoutCodec::Opus)};
}

// A roster member that cannot play Opus joins in mid-speech (or leaves): the speaker switches
// codec at once. The stream that ends is not continued over the one that starts, which starts
// at the same delay and plays every block: nothing is late, nothing is concealed once the new
// codec's first packet is there (the ending stream may fill the one unit before it came).
TEST(OpusPlayoutTest, CodecSwitchInMidSpeechConcealsNothing) {
    const SSwitchResult toAdpcm = RunSwitch(true);
    EXPECT_EQ(toAdpcm.opus.nPlayed, 50u);
    EXPECT_LE(toAdpcm.opus.nConcealed, 1u);
    EXPECT_EQ(toAdpcm.opus.nDroppedLate, 0u);
    // Every block plays, but for silence shed at the end (the start's delay is given back).
    EXPECT_EQ(toAdpcm.adpcm.nPlayed + toAdpcm.adpcm.nShed, 129u);
    // (Only its end is continued: 60 ms of the digital silence the sender ended with.)
    EXPECT_LE(toAdpcm.adpcm.nConcealed, 6u);
    EXPECT_EQ(toAdpcm.adpcm.nDroppedLate, 0u);

    const SSwitchResult toOpus = RunSwitch(false);
    EXPECT_EQ(toOpus.adpcm.nPlayed, 86u);
    EXPECT_LE(toOpus.adpcm.nConcealed, 1u);
    EXPECT_EQ(toOpus.adpcm.nDroppedLate, 0u);
    EXPECT_EQ(toOpus.opus.nPlayed, 50u);
    EXPECT_LE(toOpus.opus.nConcealed, static_cast<uint64_t>(CPlayoutBuffer::OPUS_CONCEAL_UNITS));
    EXPECT_EQ(toOpus.opus.nDroppedLate, 0u);
}

}  // namespace
