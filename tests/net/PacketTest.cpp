#include <gtest/gtest.h>

#include <vector>

#include "Packet.h"
#include "WireTypes.h"

namespace {

TEST(Packet, HeaderBytes) {
    uint8_t ab[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0xEE};
    WritePacketHeader(ab, 0x12345678, PKT_FLOOR_BUSY, 0);
    EXPECT_EQ(std::vector<uint8_t>(ab, ab + 9),
              (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0x30, 0x00, 0x00, 0x00, 0xEE}));
    WritePacketHeader(ab, 0x12345678, PKT_VOICE_ADPCM, 132);
    EXPECT_EQ(std::vector<uint8_t>(ab + 4, ab + 8), (std::vector<uint8_t>{0xF0, 0x00, 0x00, 0x84}));
}

TEST(Packet, ParseNeverReadsPastTheDatagram) {
    // A header declaring 4 payload bytes, then a guard: each shorter length must be refused.
    const std::vector<uint8_t> full = {1, 0, 0, 0, 16, 7, 0, 4, 'a', 'b', 'c', 'd', 0xEE};
    for (size_t n = 0; n <= 12; ++n) {
        SPacketView view;
        const bool bOk = ParsePacket(full.data(), n, view);
        EXPECT_EQ(bOk, n == 12) << n;
        if (bOk) {
            EXPECT_EQ(view.nLength, 4);
            EXPECT_EQ(view.nType, 16);
            EXPECT_EQ(view.nSecureCode, 1u);
        }
    }
    SPacketView view;  // more bytes than declared: the declared length stands
    ASSERT_TRUE(ParsePacket(full.data(), full.size(), view));
    EXPECT_EQ(view.nLength, 4);
}

}  // namespace
