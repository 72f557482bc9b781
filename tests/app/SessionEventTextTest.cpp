// The program's words for the session's events: the texts the window shows and translates, and
// where they go (the status text or a box with its caption).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Cp932.h"
#include "SessionEventText.h"
#include "WaveAudio.h"

namespace {

struct SCase {
    ESessionEvent eKind;
    bool bStatus;
    const char* pszText;     // UTF-8
    const char* pszCaption;  // UTF-8
};

TEST(SessionEventText, EachEventHasItsTextAndPlace) {
    const SCase aCases[] = {
        {ESessionEvent::ChannelBusy, true, "誰かが放送中。\nチャンネルが空くまでまってちょ。", ""},
        {ESessionEvent::ChannelPreempted, true,
         "管理者権限により...\nちょっと放送チャンネルあけてね。", ""},
        {ESessionEvent::OnAirChannelTaken, false, "チャンネルが空くまでまってちょ。",
         "誰かは放送中。"},
    };
    for (const SCase& c : aCases) {
        SCOPED_TRACE(c.pszText);
        const SEventText text = EventText({c.eKind});
        EXPECT_EQ(text.bStatus, c.bStatus);
        EXPECT_EQ(Cp932ToUtf8(text.szTextCp932), c.pszText);
        EXPECT_EQ(Cp932ToUtf8(text.szCaptionCp932), c.pszCaption);
        EXPECT_EQ(text.eIcon, EMessageIcon::Information);
    }
}

TEST(SessionEventText, CaptureFailureShowsTheDevicesErrorText) {
    for (const int nCode : {WAVE_ERR_NODEVICE, WAVE_ERR_GENERIC}) {
        const SEventText text = EventText({ESessionEvent::CaptureFailed, nCode});
        EXPECT_FALSE(text.bStatus);
        EXPECT_EQ(text.szTextCp932, WaveErrorText(nCode));
        EXPECT_FALSE(text.szTextCp932.empty());
        EXPECT_EQ(Cp932ToUtf8(text.szCaptionCp932), "WAVE-IN Open() エラー");
    }
}

// The old text first, then the port and the reason in words; the caption is the program's title.
TEST(SessionEventText, PortUnavailableNamesTheErrorThePortAndTheReason) {
    const SEventText text = EventText({ESessionEvent::PortUnavailable, EADDRINUSE, 41234});
    EXPECT_FALSE(text.bStatus);
    const std::string szText = Cp932ToUtf8(text.szTextCp932);
    const std::string szStart = "非同期ソケットエラー:" + std::to_string(EADDRINUSE);
    EXPECT_EQ(szText.rfind(szStart, 0), 0u) << szText;
    EXPECT_NE(szText.find("port 41234"), std::string::npos) << szText;
    EXPECT_NE(szText.find(std::strerror(EADDRINUSE)), std::string::npos) << szText;
    EXPECT_TRUE(text.szCaptionCp932.empty());
    EXPECT_EQ(text.eIcon, EMessageIcon::Error);
}

}  // namespace
