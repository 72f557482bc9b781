#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AnnouncementText.h"
#include "Cp932.h"
#include "TrackAnnouncement.h"

namespace {

struct SCase {
    const char* pszName;
    std::u16string szAnnouncement;
    bool bActive;
    std::string szText;  // CP932 bytes
};

std::vector<SCase> Cases() {
    return {
        {"all six fields", JoinFields({"a", "b", "1", "p", "q", "r"}), true, "r - q"},
        {"field 5 empty uses field 4", JoinFields({"a", "b", "1", "p", "", "r"}), true, "r - p"},
        {"field 6 empty", JoinFields({"a", "b", "1", "p", "q", ""}), true, "q"},
        {"inactive still composed", JoinFields({"a", "b", "0", "p", "q", "r"}), false, "r - q"},
        {"nothing after field 3", JoinFields({"a", "b", "1"}, false), true, ""},
        {"field 5 missing uses field 4", JoinFields({"a", "b", "1", "p"}, false), true, "p"},
        {"single field", JoinFields({"a"}, false), false, ""},
        {"fields 7 and 8 ignored", JoinFields({"a", "b", "1", "p", "q", "r", "s", "t"}), true,
         "r - q"},
        {"empty text", u"", false, ""},
        {"only the first byte of field 3 counts", JoinFields({"a", "b", "10", "p"}), true, "p"},
        {"field 3 not starting with 1", JoinFields({"a", "b", " 1", "p"}), false, "p"},
        {"empty fields 1 and 2", JoinFields({"", "", "1", "", "q", "r"}), true, "r - q"},
        {"Japanese title and artist", JoinFields({"a", "b", "1", "", "曲名", "歌手"}), true,
         Utf8ToCp932("歌手 - 曲名")},
        {"no CP932 form shows as dot",
         JoinFields({"a", "b", "1", "", "caf\xC3\xA9 \xF0\x9F\x8E\xB5"}), true, "caf. ."},
        {"lone surrogates show as dot",
         u"a\\0b\\01\\0\\0x" + std::u16string(1, char16_t(0xD800)) + u"y" +
             std::u16string(1, char16_t(0xDC00)) + u"\\0",
         true, "x.y."},
        // U+30BD is 83 5C in CP932: followed by "0" it reads as a separator, byte by byte.
        {"second byte 0x5C before 0 is a separator", JoinFields({"a", "b", "1", "p", "ソ0q"}), true,
         "q - \x83"},
        {"text ends at the first NUL", u"a\\0b\\01\\0p\\0q" + std::u16string(1, u'\0') + u"\\0r",
         true, "q"},
    };
}

TEST(TrackAnnouncement, ComposesEveryAnnouncementOfTheTable) {
    for (const SCase& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        STrackAnnouncement ann;
        ParseAnnouncement(c.szAnnouncement, ann);
        EXPECT_EQ(ann.bActive, c.bActive);
        EXPECT_EQ(std::string(ann.szText), c.szText);
    }
}

TEST(TrackAnnouncement, NothingOfAnEarlierAnnouncementSurvives) {
    STrackAnnouncement ann;
    ParseAnnouncement(JoinFields({"a", "b", "1", "p", "q", "r"}), ann);
    ASSERT_TRUE(ann.bActive);
    for (const SCase& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        ParseAnnouncement(c.szAnnouncement, ann);
        EXPECT_EQ(ann.bActive, c.bActive);
        EXPECT_EQ(std::string(ann.szText), c.szText);
    }
}

TEST(TrackAnnouncement, LongTextIsCutAtTheBufferWithoutSplittingACharacter) {
    // "x" then 200 two-byte characters: 401 bytes, cut to 1 + 127 * 2 = 255 bytes.
    std::u16string szText = u"x";
    for (int i = 0; i < 200; ++i) {
        szText += u'\u3042';
    }
    char szConvert[TRACK_CONVERT_SIZE];
    std::memset(szConvert, 'Z', sizeof szConvert);
    EXPECT_EQ(ConvertAnnouncement(szText, szConvert), 255u);
    EXPECT_EQ(szConvert[255], '\0');
    EXPECT_EQ(static_cast<unsigned char>(szConvert[253]), 0x82u);  // last whole character
    EXPECT_EQ(static_cast<unsigned char>(szConvert[254]), 0xA0u);

    // Without the "x" the 128th character would need bytes 254 and 255: it is left out.
    EXPECT_EQ(ConvertAnnouncement(szText.substr(1), szConvert), 254u);
    EXPECT_EQ(szConvert[254], '\0');
}

TEST(TrackAnnouncement, LongestFieldsStillFitTheLine) {
    // 12 bytes of fields 1 to 4, the title, a separator and the artist: all 255 bytes.
    const std::string szTitle(120, 't');
    const std::string szArtist(121, 'r');
    STrackAnnouncement ann;
    ParseAnnouncement(JoinFields({"a", "b", "1", "p", szTitle, szArtist}, false), ann);
    EXPECT_EQ(std::string(ann.szText), szArtist + " - " + szTitle);
}

TEST(TrackAnnouncement, CuttingStaysInsideAnUnterminatedBuffer) {
    STrackAnnouncement ann;
    std::memset(ann.szConvert, '1', sizeof ann.szConvert);
    std::memcpy(ann.szConvert + 250, "\\0\\0x", 5);  // the last byte is forced to end the text
    CutAndCompose(ann);
    EXPECT_FALSE(ann.bActive);  // field 3 is the "x" just before the forced terminator
    EXPECT_EQ(std::string(ann.szText), "");
}

TEST(TrackAnnouncement, RawBytesAreReadOnlyAsFarAsGiven) {
    const std::u16string szText = JoinFields({"a", "b", "1", "p", "q", "r"}, false);
    // No terminator, an odd byte at the end and an unaligned start, in a buffer of exact size
    // so that a read past it is caught by the address sanitizer.
    std::vector<uint8_t> aStore(1 + szText.size() * 2 + 1);
    std::memcpy(aStore.data() + 1, szText.data(), szText.size() * 2);
    aStore.back() = 'Z';
    STrackAnnouncement ann;
    ParseAnnouncementBytes(std::span<const uint8_t>(aStore.data() + 1, aStore.size() - 1), ann);
    EXPECT_TRUE(ann.bActive);
    EXPECT_EQ(std::string(ann.szText), "r - q");

    ParseAnnouncementBytes(std::span<const uint8_t>(), ann);
    EXPECT_FALSE(ann.bActive);
    EXPECT_EQ(std::string(ann.szText), "");
}

}  // namespace
