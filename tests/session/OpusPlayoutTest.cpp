// The playout buffer's Opus stream against a table of arrival patterns. The clock is the pull
// itself: each tick the frames that "arrive" are pushed, then one 20 ms unit is pulled. The
// frames are real Opus, coded from speech-like sound, so the decoder, its FEC and its concealment
// are the real ones.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../codec/SpeechLike.h"
#include "COpusVoiceEncoder.h"
#include "CPlayoutBuffer.h"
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
        {"one lost, next frame not here yet", InOrderExcept({}, {7}), 1, {39, 4, 0, 0, 0, 0}},
        // Two in a row: concealment for the first, FEC for the second.
        {"two lost", InOrderExcept({}, {20, 21}, 1), 1, {38, 5, 0, 0, 0, 1}},
        // Frame 8 comes after its play time: its place was filled, it is counted late.
        {"later than its play time", InOrderExcept({{10, {8}}}), 1, {39, 4, 0, 1, 0, 0}},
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
