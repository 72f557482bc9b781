/*
 * Feeds MPRIS property maps through ApplyMprisProperties and ComposeMprisAnnouncement, then parses
 * the result with ParseAnnouncement. Each test checks the active flag and the CP932 text that a
 * player state becomes, and also checks that the silent announcement clears both.
 */
#include <gtest/gtest.h>

#include <string>

#include "Cp932.h"
#include "MprisAnnouncement.h"
#include "TrackAnnouncement.h"

namespace {

// Copies the QString's UTF-16 code units into a std::u16string unchanged.
std::u16string ToU16(const QString& sz) {
    return std::u16string(reinterpret_cast<const char16_t*>(sz.utf16()),
                          static_cast<size_t>(sz.size()));
}

TEST(MprisAnnouncement, PlayerStatesBecomeTheirLines) {
    struct SCase {
        const char* pszName;
        QVariantMap props;
        bool bActive;
        std::string szText;  // CP932
    };
    auto meta = [](QVariantMap m) { return QVariant(m); };
    // Only the first artist is used, as "artist - title". Paused keeps the text but is not active.
    // Without a title, the URL's file name is used with %20 decoded. An empty map gives inactive
    // and empty text.
    const SCase aCases[] = {
        {"title and first artist",
         {{"PlaybackStatus", "Playing"},
          {"Metadata", meta({{"xesam:title", "T"}, {"xesam:artist", QStringList{"A", "B"}}})}},
         true,
         "A - T"},
        {"paused",
         {{"PlaybackStatus", "Paused"}, {"Metadata", meta({{"xesam:title", "T"}})}},
         false,
         "T"},
        {"file name when there is no title",
         {{"PlaybackStatus", "Playing"},
          {"Metadata", meta({{"xesam:url", "file:///m/x%20y.ogg"}, {"xesam:artist", "Solo"}})}},
         true,
         "Solo - x y.ogg"},
        {"a separator inside a title stays in the title",
         {{"PlaybackStatus", "Playing"},
          {"Metadata", meta({{"xesam:title",
                              "C:\\0 \xC2\xA5"
                              "0"}})}},
         true,
         Utf8ToCp932("C:＼0 ＼0")},
        {"nothing known", {}, false, ""},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszName);
        SMprisPlayer player;
        player.szBusName = QStringLiteral("org.mpris.MediaPlayer2.x");
        ApplyMprisProperties(player, c.props);
        STrackAnnouncement ann;
        // Composes the announcement as a QString, then parses it the way a received one would be.
        ParseAnnouncement(ToU16(ComposeMprisAnnouncement(player)), ann);
        EXPECT_EQ(ann.bActive, c.bActive);
        EXPECT_EQ(std::string(ann.szText), c.szText);
    }
}

TEST(MprisAnnouncement, SilentAnnouncementClearsTheLine) {
    STrackAnnouncement ann;
    // The silent announcement yields inactive with empty text, the same result as a player with
    // nothing known.
    ParseAnnouncement(ToU16(ComposeSilentAnnouncement()), ann);
    EXPECT_FALSE(ann.bActive);
    EXPECT_EQ(std::string(ann.szText), "");
}

}  // namespace
