#include <gtest/gtest.h>

#include "Cp932.h"
#include "TickCount.h"

namespace {

struct SCase {
    const char* pszUtf8;
    std::string szCp932;
};

TEST(Cp932, ConvertsBothWaysWithTheWindowsTable) {
    const SCase aCases[] = {
        {"abc", "abc"},
        {" ♪ ", std::string("\x20\x81\xF4\x20")},
        {" ～ ", std::string("\x20\x81\x60\x20")},  // FULLWIDTH TILDE, not WAVE DASH
        {"たるばね", std::string("\x82\xBD\x82\xE9\x82\xCE\x82\xCB")},
    };
    for (const SCase& c : aCases) {
        EXPECT_EQ(Utf8ToCp932(c.pszUtf8), c.szCp932) << c.pszUtf8;
        EXPECT_EQ(Cp932ToUtf8(c.szCp932), c.pszUtf8) << c.pszUtf8;
    }
}

TEST(Cp932, InvalidBytesBecomeQuestionMarks) {
    EXPECT_EQ(Cp932ToUtf8(std::string("a\x81")), "a?");  // a lead byte cut off at the end
    EXPECT_EQ(Utf8ToCp932(std::string("x\xFFy")), "x?y");
}

TEST(Cp932, RecognisesUtf8) {
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("に失敗"));
    EXPECT_FALSE(IsValidUtf8(std::string("\x82\xBD")));
    EXPECT_FALSE(IsValidUtf8(std::string("\xE3\x81")));
}

TEST(TickCount, FollowsTheMonotonicClockInMilliseconds) {
    const int64_t nBefore = MonotonicNanos() / 1000000;
    const uint32_t nTick = GetTickCount();
    const int64_t nAfter = MonotonicNanos() / 1000000;
    EXPECT_GE(nTick, static_cast<uint32_t>(nBefore));
    EXPECT_LE(nTick, static_cast<uint32_t>(nAfter));
}

}  // namespace

namespace {

// The cut never ends inside a two-byte character nor on a lead byte whose trail is missing.
TEST(Cp932, CutEndsOnACharacterBoundary) {
    const std::string szTa = "\x82\xBD";  // た
    const struct {
        std::string szIn;
        size_t nMax;
        std::string szOut;
    } aCases[] = {
        {"abc", 16, "abc"},
        {"abc", 2, "ab"},
        {"a" + szTa, 2, "a"},         // the character does not fit whole
        {"a" + szTa, 3, "a" + szTa},  // it does
        {"ab\x82", 16, "ab"},         // a lone lead byte at the end
        {szTa + szTa, 3, szTa},       // never half of the second
        {"", 4, ""},
        {"abc", 0, ""},
    };
    for (const auto& c : aCases) {
        EXPECT_EQ(std::string(CutCp932(c.szIn, c.nMax)), c.szOut) << c.nMax;
    }
}

}  // namespace
