// The PKT_VOICE_OPUS payload: byte layout, every truncated length on both the parse and the
// write side (with a guard byte past the end that must stay untouched), oversized frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "OpusPayload.h"

namespace {

constexpr uint8_t GUARD = 0xA5;

TEST(OpusPayload, HeaderIsBigEndianSequenceThenTimestamp) {
    const uint8_t abFrame[] = {0x78, 0x01, 0x02};
    uint8_t abOut[16];
    ASSERT_EQ(WriteOpusPayload(abOut, 0xBEEF, 0x12345678u, abFrame), 9);
    const uint8_t abExpected[] = {0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x78, 0x01, 0x02};
    EXPECT_EQ(std::vector<uint8_t>(abOut, abOut + 9),
              std::vector<uint8_t>(abExpected, abExpected + 9));

    SOpusPayload parsed;
    ASSERT_TRUE(ParseOpusPayload(std::span<const uint8_t>(abOut, 9), parsed));
    EXPECT_EQ(parsed.nSequence, 0xBEEF);
    EXPECT_EQ(parsed.nTimestamp, 0x12345678u);
    ASSERT_EQ(parsed.frame.size(), 3u);
    EXPECT_EQ(parsed.frame.data(), abOut + 6);
}

// A full payload cut to every length 0..12: up to the header plus nothing it is refused and
// the result is untouched; from one frame byte on it parses with the frame ending exactly at
// the cut. The guard byte right after the cut is never part of the frame.
TEST(OpusPayload, ParsesEveryTruncatedLengthWithinItsSpan) {
    const uint8_t abFrame[] = {1, 2, 3, 4, 5, 6};
    uint8_t abFull[12];
    ASSERT_EQ(WriteOpusPayload(abFull, 7, 9, abFrame), 12);
    for (size_t nLength = 0; nLength <= sizeof abFull; ++nLength) {
        std::vector<uint8_t> buffer(abFull, abFull + nLength);
        buffer.push_back(GUARD);
        SOpusPayload parsed;
        parsed.nSequence = 0xFFFF;
        const bool bOk = ParseOpusPayload(std::span<const uint8_t>(buffer.data(), nLength), parsed);
        SCOPED_TRACE(nLength);
        if (nLength <= static_cast<size_t>(OPUS_PAYLOAD_HEADER_SIZE)) {
            EXPECT_FALSE(bOk);
            EXPECT_EQ(parsed.nSequence, 0xFFFF);
            EXPECT_TRUE(parsed.frame.empty());
        } else {
            ASSERT_TRUE(bOk);
            EXPECT_EQ(parsed.nSequence, 7);
            EXPECT_EQ(parsed.nTimestamp, 9u);
            EXPECT_EQ(parsed.frame.size(), nLength - OPUS_PAYLOAD_HEADER_SIZE);
            EXPECT_EQ(parsed.frame.data() + parsed.frame.size(), buffer.data() + nLength);
        }
    }
}

// Writing into every too-small span fails without touching a byte of it or the guard after it.
TEST(OpusPayload, WriteIntoEveryShortSpanWritesNothing) {
    const uint8_t abFrame[] = {9, 8, 7, 6};
    const size_t nNeeded = OPUS_PAYLOAD_HEADER_SIZE + sizeof abFrame;
    for (size_t nCapacity = 0; nCapacity <= nNeeded; ++nCapacity) {
        std::vector<uint8_t> buffer(nCapacity + 1, GUARD);
        const int nWritten =
            WriteOpusPayload(std::span<uint8_t>(buffer.data(), nCapacity), 1, 2, abFrame);
        SCOPED_TRACE(nCapacity);
        if (nCapacity < nNeeded) {
            EXPECT_EQ(nWritten, -1);
            EXPECT_EQ(buffer, std::vector<uint8_t>(nCapacity + 1, GUARD));
        } else {
            EXPECT_EQ(nWritten, static_cast<int>(nNeeded));
            EXPECT_EQ(buffer.back(), GUARD);
        }
        const bool bHeader =
            WriteOpusPayloadHeader(std::span<uint8_t>(buffer.data(), nCapacity), 1, 2);
        EXPECT_EQ(bHeader, nCapacity >= static_cast<size_t>(OPUS_PAYLOAD_HEADER_SIZE));
        EXPECT_EQ(buffer.back(), GUARD);
    }
}

TEST(OpusPayload, FrameSizeLimits) {
    std::vector<uint8_t> frame(OPUS_MAX_FRAME_BYTES + 1, 0x42);
    std::vector<uint8_t> out(OPUS_MAX_PAYLOAD_SIZE + 8, GUARD);
    EXPECT_EQ(WriteOpusPayload(out, 1, 2, std::span<const uint8_t>()), -1) << "empty frame";
    EXPECT_EQ(WriteOpusPayload(out, 1, 2, frame), -1) << "oversized frame";
    frame.pop_back();
    EXPECT_EQ(WriteOpusPayload(out, 1, 2, frame), OPUS_MAX_PAYLOAD_SIZE);

    SOpusPayload parsed;
    EXPECT_TRUE(
        ParseOpusPayload(std::span<const uint8_t>(out.data(), OPUS_MAX_PAYLOAD_SIZE), parsed));
    EXPECT_FALSE(
        ParseOpusPayload(std::span<const uint8_t>(out.data(), OPUS_MAX_PAYLOAD_SIZE + 1), parsed));
    EXPECT_FALSE(ParseOpusPayload(std::span<const uint8_t>(), parsed));
}

}  // namespace
