/*
 * Turns each session event into the CP932 words the window shows, either as a status line in place
 * of the status text or as a message box with its text, caption and icon; EventText picks the
 * shape for each event kind.
 */
#include "SessionEventText.h"

#include <cstdio>
#include <cstring>

#include "Cp932.h"
#include "WaveAudio.h"

namespace {

SEventText StatusLine(const char* pszUtf8) {
    return {true, Utf8ToCp932(pszUtf8), std::string(), EMessageIcon::Information};
}

// The box text starts with the same prefix as the numbered core text "非同期ソケットエラー:%1", so the
// window's translation keeps everything after it (code, port and the system's reason) as that
// number.
SEventText PortUnavailable(const SSessionEvent& event) {
    char szReason[128];
    const char* pszReason = strerror_r(event.nCode, szReason, sizeof szReason);
    char szText[256];
    std::snprintf(szText, sizeof szText, "非同期ソケットエラー:%d (UDP port %d: %s)", event.nCode,
                  event.nPort, pszReason);
    return {false, Utf8ToCp932(szText), std::string(), EMessageIcon::Error};
}

}  // namespace

SEventText EventText(const SSessionEvent& event) {
    switch (event.eKind) {
        case ESessionEvent::ChannelBusy:
            return StatusLine("誰かが放送中。\nチャンネルが空くまでまってちょ。");
        case ESessionEvent::ChannelPreempted:
            return StatusLine("管理者権限により...\nちょっと放送チャンネルあけてね。");
        case ESessionEvent::OnAirChannelTaken:
            return {false, Utf8ToCp932("チャンネルが空くまでまってちょ。"),
                    Utf8ToCp932("誰かは放送中。"), EMessageIcon::Information};
        case ESessionEvent::CaptureFailed:
            return {false, std::string(WaveErrorText(event.nCode)),
                    Utf8ToCp932("WAVE-IN Open() エラー"), EMessageIcon::Information};
        case ESessionEvent::PortUnavailable:
            break;
    }
    // Placed after the switch, so any eKind the cases do not return for also ends up as the
    // socket-error box.
    return PortUnavailable(event);
}
