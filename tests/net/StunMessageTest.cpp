// The STUN binding codec over a table of responses, each built from a well-formed answer and
// one change: what a client must refuse, what it must skip, and the addresses it reads.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "StunMessage.h"

namespace {

// Every built message carries this id and every parse expects it, unless a case changes one of its
// bytes.
const StunTransactionId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// A binding response being built: header, then attributes, the length kept in step.
struct SMessage {
    std::vector<uint8_t> ab;

    // Writes the 20-byte header: the type, a zero length that FixLength corrects later, the magic
    // cookie, then the 12-byte transaction id.
    explicit SMessage(uint16_t nType = STUN_BINDING_SUCCESS, const StunTransactionId& id = kId) {
        ab = {static_cast<uint8_t>(nType >> 8),
              static_cast<uint8_t>(nType),
              0,
              0,
              0x21,
              0x12,
              0xA4,
              0x42};
        ab.insert(ab.end(), id.begin(), id.end());
    }
    // The length field keeps the value's real size while the value is zero-padded to a multiple of
    // four. For example, 3 bytes stay length 3 but take 4, and 5 bytes take 8.
    SMessage& Attr(uint16_t nType, std::vector<uint8_t> abValue) {
        const size_t nLength = abValue.size();
        ab.push_back(static_cast<uint8_t>(nType >> 8));
        ab.push_back(static_cast<uint8_t>(nType));
        ab.push_back(static_cast<uint8_t>(nLength >> 8));
        ab.push_back(static_cast<uint8_t>(nLength));
        abValue.resize((nLength + 3) & ~size_t{3}, 0);
        ab.insert(ab.end(), abValue.begin(), abValue.end());
        return FixLength();
    }
    // Writes the body size, meaning everything past the header, big-endian into bytes 2 and 3, so
    // the length always matches the attributes appended so far.
    SMessage& FixLength() {
        const size_t nBody = ab.size() - STUN_HEADER_SIZE;
        ab[2] = static_cast<uint8_t>(nBody >> 8);
        ab[3] = static_cast<uint8_t>(nBody);
        return *this;
    }
    SMessage& Fingerprint(uint32_t nFlip = 0) {
        // The length counts the fingerprint before its CRC is taken.
        const size_t nAt = ab.size();
        Attr(STUN_ATTR_FINGERPRINT, {0, 0, 0, 0});
        // The CRC covers only the bytes before the fingerprint attribute, yet the length that Attr
        // just fixed already counts its 8 bytes. A nonzero nFlip corrupts the value for the
        // refusal case.
        const uint32_t n = (StunCrc32(ab.data(), nAt) ^ 0x5354554e) ^ nFlip;
        for (int i = 0; i < 4; ++i) {
            ab[nAt + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (24 - 8 * i));
        }
        return *this;
    }
};

// XOR-MAPPED-ADDRESS for 192.0.2.7:40000.
std::vector<uint8_t> XorV4() {
    // The port is XORed with the cookie's top 16 bits, so 0x9C40 ^ 0x2112 = 0xBD52, and each
    // address byte is XORed with the matching cookie byte; family 0x01 marks IPv4.
    const uint16_t nPort = 40000 ^ 0x2112;
    return {0,
            0x01,
            static_cast<uint8_t>(nPort >> 8),
            static_cast<uint8_t>(nPort),
            192 ^ 0x21,
            0 ^ 0x12,
            2 ^ 0xA4,
            7 ^ 0x42};
}

// Each table row gives how to build the datagram, the verdict wanted, and the port and dotted
// address wanted when that verdict is Ok.
struct SCase {
    const char* pszName;
    std::function<std::vector<uint8_t>()> make;
    EStunParse eExpected;
    uint16_t nPort = 0;
    std::string szAddr;
};

std::string V4Text(const SStunMapped& m) {
    return std::to_string(m.abAddr[0]) + "." + std::to_string(m.abAddr[1]) + "." +
           std::to_string(m.abAddr[2]) + "." + std::to_string(m.abAddr[3]);
}

TEST(StunMessage, BindingResponsesTable) {
    const std::vector<SCase> cases = {
        {"xor mapped address", [] { return SMessage().Attr(0x0020, XorV4()).ab; }, EStunParse::Ok,
         40000, "192.0.2.7"},
        {"with software and a good fingerprint",
         [] {
             return SMessage().Attr(0x8022, {'x', 'y', 'z'}).Attr(0x0020, XorV4()).Fingerprint().ab;
         },
         EStunParse::Ok, 40000, "192.0.2.7"},
        {"unknown optional attribute skipped",
         [] {
             // 0xC0DE lies in the comprehension-optional range at or above 0x8000, so the parser
             // skips it; the 0x7001 case shows the required range refused instead.
             return SMessage().Attr(0xC0DE, {1, 2, 3, 4, 5}).Attr(0x0020, XorV4()).ab;
         },
         EStunParse::Ok, 40000, "192.0.2.7"},
        {"plain mapped address of an old server",
         [] {
             // The old plain mapped-address attribute carries port and address unmasked, and
             // 0x1F40 is 8000.
             return SMessage().Attr(0x0001, {0, 1, 0x1F, 0x40, 198, 51, 100, 1}).ab;
         },
         EStunParse::Ok, 8000, "198.51.100.1"},
        {"xor preferred over plain",
         [] {
             return SMessage().Attr(0x0001, {0, 1, 0, 1, 1, 1, 1, 1}).Attr(0x0020, XorV4()).ab;
         },
         EStunParse::Ok, 40000, "192.0.2.7"},
        {"bad fingerprint", [] { return SMessage().Attr(0x0020, XorV4()).Fingerprint(1).ab; },
         EStunParse::BadFingerprint, 0, ""},
        {"fingerprint not last",
         [] {
             SMessage m;
             // The fingerprint goes in first, so another attribute follows it and the message is
             // malformed.
             m.Fingerprint();
             return m.Attr(0x0020, XorV4()).ab;
         },
         EStunParse::Malformed, 0, ""},
        {"other transaction",
         [] {
             StunTransactionId other = kId;
             other[11] ^= 1;
             return SMessage(STUN_BINDING_SUCCESS, other).Attr(0x0020, XorV4()).ab;
         },
         EStunParse::OtherTransaction, 0, ""},
        {"wrong cookie",
         [] {
             auto ab = SMessage().Attr(0x0020, XorV4()).ab;
             ab[7] ^= 1;
             return ab;
         },
         EStunParse::NotStun, 0, ""},
        {"top bits set (one of our own packets could)",
         [] {
             auto ab = SMessage().Attr(0x0020, XorV4()).ab;
             // The top two bits of a STUN type must be zero, so setting one makes the datagram not
             // STUN.
             ab[0] |= 0x80;
             return ab;
         },
         EStunParse::NotStun, 0, ""},
        {"length longer than the datagram",
         [] {
             auto ab = SMessage().Attr(0x0020, XorV4()).ab;
             // The declared body of 12 grows to 16 while only 12 bytes follow the header.
             ab[3] += 4;
             return ab;
         },
         EStunParse::NotStun, 0, ""},
        {"length not a multiple of four",
         [] {
             auto ab = SMessage().Attr(0x0020, XorV4()).ab;
             // One extra byte with a length of 13: the body is present in full, but its length is
             // not a multiple of four.
             ab.push_back(0);
             ab[3] += 1;
             return ab;
         },
         EStunParse::NotStun, 0, ""},
        {"trailing bytes past the length",
         [] {
             auto ab = SMessage().Attr(0x0020, XorV4()).ab;
             ab.insert(ab.end(), {0, 0, 0, 0});
             return ab;
         },
         EStunParse::NotStun, 0, ""},
        {"short header", [] { return std::vector<uint8_t>(19, 0); }, EStunParse::NotStun, 0, ""},
        {"attribute runs past the message",
         [] {
             auto ab = SMessage().Attr(0x0020, XorV4()).ab;
             // The first attribute's length becomes 12 while only 8 value bytes remain in the
             // body.
             ab[STUN_HEADER_SIZE + 3] = 12;
             return ab;
         },
         EStunParse::Malformed, 0, ""},
        {"ipv4 address with the wrong length",
         [] {
             // Seven value bytes for the IPv4 family, which needs eight; the padding does not
             // change the declared length.
             return SMessage().Attr(0x0020, {0, 1, 0, 1, 1, 2, 3}).ab;
         },
         EStunParse::Malformed, 0, ""},
        {"unknown family",
         [] {
             return SMessage().Attr(0x0020, {0, 3, 0, 1, 1, 2, 3, 4}).ab;
         },
         EStunParse::Malformed, 0, ""},
        {"unknown required attribute",
         [] {
             return SMessage().Attr(0x7001, {0, 0, 0, 0}).Attr(0x0020, XorV4()).ab;
         },
         EStunParse::UnknownRequired, 0, ""},
        {"no address", [] { return SMessage().Attr(0x8022, {'a'}).ab; }, EStunParse::NoAddress, 0,
         ""},
        {"error response",
         [] {
             return SMessage(STUN_BINDING_ERROR).Attr(0x0009, {0, 0, 4, 0, 'B', 'a', 'd'}).ab;
         },
         EStunParse::ErrorResponse, 0, ""},
        {"a request is no answer", [] { return SMessage(STUN_BINDING_REQUEST).ab; },
         EStunParse::NotBindingAnswer, 0, ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::vector<uint8_t> ab = c.make();
        SStunMapped mapped;
        // SCOPED_TRACE names the failing row, and the ASSERT stops at the first wrong verdict. The
        // mapping is checked only for Ok rows, since only those carry a wanted address.
        ASSERT_EQ(ParseStunBindingResponse(ab.data(), ab.size(), kId, mapped), c.eExpected);
        if (c.eExpected == EStunParse::Ok) {
            EXPECT_FALSE(mapped.bIpv6);
            EXPECT_EQ(mapped.nPort, c.nPort);
            EXPECT_EQ(V4Text(mapped), c.szAddr);
        }
    }
}

TEST(StunMessage, Ipv6AddressIsUnmaskedWithCookieAndId) {
    // Port 12345 is 0x3039, XORed with the cookie's top two bytes as for IPv4.
    std::vector<uint8_t> abValue = {0, 0x02, 0x21 ^ 0x30, 0x12 ^ 0x39};  // port 0x3039 = 12345
    // The IPv6 mask is 16 bytes: the 4-byte cookie followed by the 12-byte transaction id.
    uint8_t abKey[16] = {0x21, 0x12, 0xA4, 0x42};
    std::memcpy(abKey + 4, kId.data(), kId.size());
    for (int i = 0; i < 16; ++i) {
        // The plain address bytes are 0x20, then 0x01, then each index i, so byte 15 reads 15.
        abValue.push_back(static_cast<uint8_t>((i == 0 ? 0x20 : i == 1 ? 0x01 : i) ^ abKey[i]));
    }
    const auto ab = SMessage().Attr(0x0020, abValue).ab;
    SStunMapped mapped;
    ASSERT_EQ(ParseStunBindingResponse(ab.data(), ab.size(), kId, mapped), EStunParse::Ok);
    EXPECT_TRUE(mapped.bIpv6);
    EXPECT_EQ(mapped.nPort, 12345);
    EXPECT_EQ(mapped.abAddr[0], 0x20);
    EXPECT_EQ(mapped.abAddr[1], 0x01);
    EXPECT_EQ(mapped.abAddr[15], 15);
}

TEST(StunMessage, RequestIsTwentyBytesWithCookieAndId) {
    uint8_t ab[STUN_HEADER_SIZE];
    // With a buffer one byte short of a header, nothing is written and 0 is returned.
    EXPECT_EQ(WriteStunBindingRequest(kId, ab, sizeof ab - 1), 0u);
    ASSERT_EQ(WriteStunBindingRequest(kId, ab, sizeof ab), STUN_HEADER_SIZE);
    const std::vector<uint8_t> abExpected = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1,  2,
                                             3, 4, 5, 6, 7,    8,    9,    10,   11, 12};
    EXPECT_EQ(std::vector<uint8_t>(ab, ab + sizeof ab), abExpected);
    StunTransactionId id{};
    ASSERT_TRUE(ReadStunHeader(ab, sizeof ab, id));
    EXPECT_EQ(id, kId);
    // This is the standard CRC-32 check value over the ASCII digits one to nine.
    EXPECT_EQ(StunCrc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

}  // namespace
