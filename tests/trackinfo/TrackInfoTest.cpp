/*
 * Tests CTrackInfo, which takes announcements of UTF-16 fields built by JoinFields, either from
 * PostAnnouncement or as WM_COPYDATA through its static WindowProc. It publishes an active flag, a
 * text line and a serial that counts handled announcements. Posted announcements are handled
 * asynchronously, so tests wait for the serial before reading. The cases cover the initial state,
 * each announcement replacing the last, messages before a receiver is attached, a burst of posts,
 * zero padding after a shorter line, cutting of long input, reads during writes and destruction
 * with work pending.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "AnnouncementText.h"
#include "CTrackInfo.h"
#include "Cp932.h"

namespace {

using namespace std::chrono_literals;

std::string Text(const CTrackInfo& info) {
    char szText[TRACK_TEXT_SIZE];
    info.GetText(szText);
    return szText;
}

// Waits until the receiver has handled nSerial announcements; generous for a loaded machine.
bool WaitForSerial(const CTrackInfo& info, uint32_t nSerial) {
    // Polls every millisecond for up to 20 s; the check is "less than" so a serial that has
    // already passed nSerial also ends the wait.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (info.GetSerial() < nSerial) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TrackInfo, StartsInactiveAndEmpty) {
    CTrackInfo info;
    EXPECT_FALSE(info.IsActive());
    EXPECT_EQ(Text(info), "");
    EXPECT_EQ(info.GetSerial(), 0u);
}

TEST(TrackInfo, EachAnnouncementReplacesFlagAndLine) {
    struct SStep {
        std::u16string szAnnouncement;
        bool bActive;
        std::string szText;
    };
    // Field 3 "0" clears the flag, an empty field 6 leaves only the title, an empty field 5 uses
    // field 4, and a lone field gives an empty, inactive line.
    const SStep aSteps[] = {
        {JoinFields({"a", "b", "1", "p", "q", "r"}), true, "r - q"},
        {JoinFields({"a", "b", "0", "p", "曲", ""}), false, Utf8ToCp932("曲")},
        {JoinFields({"a", "b", "1", "file.mp3", "", "歌手"}), true, Utf8ToCp932("歌手 - file.mp3")},
        {JoinFields({"a"}, false), false, ""},
    };
    CTrackInfo info;  // announced at once: nothing posted right after construction is lost
    uint32_t nSerial = 0;
    for (const SStep& step : aSteps) {
        ASSERT_TRUE(info.PostAnnouncement(step.szAnnouncement));
        // Each post is waited for before the next, so the serial climbs by exactly one per step.
        ASSERT_TRUE(WaitForSerial(info, ++nSerial));
        EXPECT_EQ(info.IsActive(), step.bActive);
        EXPECT_EQ(Text(info), step.szText);
    }
}

TEST(TrackInfo, CopyDataBeforeTheAttachChangesNothing) {
    CTrackInfo info;
    const std::u16string szText = JoinFields({"a", "b", "1", "p", "q", "r"});
    // The byte count is twice the UTF-16 length because each char16_t takes two bytes.
    const SCopyData cds{7, static_cast<uint32_t>(szText.size() * 2), szText.data()};

    // This thread has attached no receiver yet.
    EXPECT_EQ(CTrackInfo::WindowProc(WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&cds)), 0);
    EXPECT_EQ(info.GetSerial(), 0u);

    // The receiver's address goes in as wParam; from now on WM_COPYDATA on this thread reaches
    // info.
    CTrackInfo::WindowProc(WM_TRACKINFO_ATTACH, reinterpret_cast<uintptr_t>(&info), 0);
    CTrackInfo::WindowProc(WM_USER + 5, 0, reinterpret_cast<intptr_t>(&cds));  // not ours
    CTrackInfo::WindowProc(WM_COPYDATA, 0, 0);                                 // no data
    EXPECT_EQ(info.GetSerial(), 0u);
    // The copy is handled inside the call, so the serial is already 1 without waiting, and the
    // return value is still 0.
    EXPECT_EQ(CTrackInfo::WindowProc(WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&cds)), 0);
    EXPECT_EQ(info.GetSerial(), 1u);
    EXPECT_TRUE(info.IsActive());
    EXPECT_EQ(Text(info), "r - q");
    // A null receiver is attached before info goes out of scope.
    CTrackInfo::WindowProc(WM_TRACKINFO_ATTACH, 0, 0);
}

TEST(TrackInfo, BurstKeepsTheNewestAnnouncement) {
    CTrackInfo info;
    constexpr int kCount = 2000;
    // 2000 posts go out back to back with no waiting, field 5 carrying the number.
    for (int i = 1; i <= kCount; ++i) {
        const std::string szNumber = std::to_string(i);
        ASSERT_TRUE(info.PostAnnouncement(JoinFields({"a", "b", "1", "", szNumber})));
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Text(info) != std::to_string(kCount) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(Text(info), std::to_string(kCount));
    // Posts that arrive before an earlier one is handled may be dropped in its favour, so only the
    // last number has to show.
    EXPECT_LE(info.GetSerial(), static_cast<uint32_t>(kCount));  // coalesced, never queued up
}

// The whole 512-byte line goes out to every client: nothing of a longer title may stay behind
// the NUL of a shorter one.
TEST(TrackInfo, ShortLineLeavesNothingOfTheLongOneBehind) {
    CTrackInfo info;
    ASSERT_TRUE(
        info.PostAnnouncement(JoinFields({"a", "b", "1", "p", std::string(200, 's'), "r"})));
    ASSERT_TRUE(WaitForSerial(info, 1));
    ASSERT_TRUE(info.PostAnnouncement(JoinFields({"a", "b", "1", "p", "Hi", ""})));
    ASSERT_TRUE(WaitForSerial(info, 2));
    char szText[TRACK_TEXT_SIZE];
    info.GetText(szText);
    EXPECT_EQ(std::string(szText), "Hi");
    // The whole buffer is compared, not just up to the NUL: "Hi" and then TRACK_TEXT_SIZE - 2 zero
    // bytes.
    EXPECT_EQ(std::string(szText, sizeof szText), "Hi" + std::string(TRACK_TEXT_SIZE - 2, '\0'));
}

TEST(TrackInfo, LongAnnouncementIsCutNotOverrun) {
    CTrackInfo info;
    const std::string szTitle(5000, 't');
    // The title alone fills the cut text, so field 6 "r" is never reached and no "r - " prefix
    // appears.
    ASSERT_TRUE(info.PostAnnouncement(JoinFields({"a", "b", "1", "p", szTitle, "r"})));
    ASSERT_TRUE(WaitForSerial(info, 1));
    // Fields 1 to 4 and their separators take 12 of the 255 bytes; the title gets the rest.
    EXPECT_EQ(Text(info), std::string(243, 't'));
}

TEST(TrackInfo, ReaderNeverSeesAHalfWrittenLine) {
    // Line A is 120 + 3 + 120 = 243 bytes and line B is 60; any other non-empty text counts as
    // torn.
    const std::string szLineA = std::string(120, 'A') + " - " + std::string(120, 'a');
    const std::string szLineB(60, 'B');
    const std::u16string szAnnA =
        JoinFields({"a", "b", "1", "", std::string(120, 'a'), std::string(120, 'A')});
    // An empty field 6 makes line B just the title.
    const std::u16string szAnnB = JoinFields({"a", "b", "1", "", szLineB, ""});

    CTrackInfo info;
    std::atomic<bool> bStop{false};
    std::thread writer([&] {
        // Each announcement is handled before the next one goes out, so both lines are
        // published in turn however the threads are scheduled.
        for (unsigned i = 0; !bStop.load(); ++i) {
            const uint32_t nSerial = info.GetSerial();
            info.PostAnnouncement(i % 2 == 0 ? szAnnA : szAnnB);
            // The writer spins until its post is handled, so A and B alternate in the published
            // line.
            while (info.GetSerial() == nSerial && !bStop.load()) {
                std::this_thread::yield();
            }
        }
    });

    int nSeenA = 0;
    int nSeenB = 0;
    int nTorn = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The reader keeps sampling until 3000 announcements are handled or 20 s pass; an empty line
    // is not counted, since it can show before the first post is handled.
    while (info.GetSerial() < 3000 && std::chrono::steady_clock::now() < deadline) {
        const std::string szText = Text(info);
        if (szText == szLineA) {
            ++nSeenA;
        } else if (szText == szLineB) {
            ++nSeenB;
        } else if (!szText.empty()) {
            ++nTorn;
        }
    }
    // The writer is stopped and joined before the counts are checked.
    bStop = true;
    writer.join();
    EXPECT_EQ(nTorn, 0);
    EXPECT_GT(nSeenA, 0);
    EXPECT_GT(nSeenB, 0);
}

TEST(TrackInfo, DestroyingWithAnAnnouncementPendingEnds) {
    // Each info is destroyed right after a post that may still be pending; the test passes if
    // every destructor returns.
    for (int i = 0; i < 20; ++i) {
        CTrackInfo info;
        info.PostAnnouncement(JoinFields({"a", "b", "1", "p"}));
    }
}

}  // namespace
