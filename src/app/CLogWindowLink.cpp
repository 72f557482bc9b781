/*
 * Turns the core's display calls into log lines. Each Show method builds a UTF-8 line and hands it
 * to LogTextLine, which escapes it for DebugLog's format and masks control characters. ShowText
 * logs only track info, and only when it differs from the copy in m_achTrack, which a lock guards.
 * ShowEvent sends non-status events through ShowMessage.
 */
#include "CLogWindowLink.h"

#include <cstring>

#include "Cp932.h"
#include "DebugLog.h"
#include "SessionEventText.h"

void LogTextLine(const std::string& szText) {
    // Valid UTF-8 is taken as it is; anything else is converted as CP932.
    std::string szUtf8 = IsValidUtf8(szText) ? szText : Cp932ToUtf8(szText);
    // Trailing newlines are dropped so that none becomes a trailing " / ".
    while (!szUtf8.empty() && szUtf8.back() == '\n') {
        szUtf8.pop_back();
    }
    std::string szFormat;  // DebugLog reads its text as a format
    for (char c : szUtf8) {
        if (c == '%') {
            szFormat += "%%";
        } else if (c == '\n') {
            // For example "a\nb" is logged as "a / b".
            szFormat += " / ";
        } else if (c == '\r') {
            continue;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            // Names and track texts come from the network: an escape sequence must not reach
            // the terminal or the journal that shows the log.
            szFormat += '?';
        } else {
            szFormat += c;
        }
    }
    DebugLog(szFormat.c_str());
}

void CLogWindowLink::ShowText(EShownText eText, const std::string& szCp932) {
    // The status text is rebuilt every second; the server logs its roster's changes instead
    // (CRosterLog).
    if (eText != EShownText::TrackInfo) {
        return;
    }
    // Capped at 511 bytes, one less than m_achTrack, so a longer track text is compared and logged
    // by its first 511 bytes.
    const size_t nLength = strnlen(szCp932.c_str(), sizeof m_achTrack - 1);
    {
        const std::lock_guard lock(m_lock);
        // Equal only when the stored text matches the prefix and also ends there.
        if (std::strncmp(m_achTrack, szCp932.c_str(), nLength) == 0 &&
            m_achTrack[nLength] == '\0') {
            return;
        }
        std::memcpy(m_achTrack, szCp932.c_str(), nLength);
        m_achTrack[nLength] = '\0';
    }
    // Logged outside the lock.
    LogTextLine("track: " + Cp932ToUtf8(std::string_view(szCp932.c_str(), nLength)));
}

void CLogWindowLink::ShowMessage(const std::string& szTextCp932,
                                 const std::string& /*szCaptionCp932*/, EMessageIcon eIcon) {
    const char* pszKind = eIcon == EMessageIcon::Error     ? "error: "
                          : eIcon == EMessageIcon::Warning ? "warning: "
                                                           : "message: ";
    LogTextLine(pszKind + Cp932ToUtf8(szTextCp932));
}

void CLogWindowLink::ShowNotice(ENotice eNotice, const std::string& szDetailCp932) {
    const char* pszKind = "";
    switch (eNotice) {
        case ENotice::RecordingSaved:
            pszKind = "recording saved: ";
            break;
        case ENotice::RecordingStopped:
            pszKind = "recording stopped, kept: ";
            break;
        case ENotice::DeviceMissing:
            pszKind = "sound device missing: ";
            break;
        case ENotice::DeviceMoved: {
            const std::string szDetail = Cp932ToUtf8(szDetailCp932);
            // The detail holds the old and new device names split by a newline; without one, the
            // second name is empty.
            const size_t nSplit = szDetail.find('\n');
            LogTextLine("sound device moved: " + szDetail.substr(0, nSplit) +
                        " unplugged \u2014 using " +
                        (nSplit == std::string::npos ? "" : szDetail.substr(nSplit + 1)));
            return;
        }
        case ENotice::OnAirNeedsLink:
            pszKind = "ONAIR refused: no link";
            break;
    }
    LogTextLine(pszKind + Cp932ToUtf8(szDetailCp932));
}

void CLogWindowLink::ShowEvent(const SSessionEvent& event) {
    const SEventText text = EventText(event);
    if (!text.bStatus) {
        ShowMessage(text.szTextCp932, text.szCaptionCp932, text.eIcon);
    }
}
