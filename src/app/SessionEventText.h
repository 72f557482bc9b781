#pragma once
// The program's words for what the session reports (SSessionEvent): a status line the window
// shows in place of the status text, or a box with its caption. CP932, as the core's texts; the
// window translates them like every core text.

#include <string>

#include "MainWindowLink.h"

struct SEventText {
    bool bStatus = false;  // shown as the status text, not as a box
    std::string szTextCp932;
    std::string szCaptionCp932;  // empty: the program's title
    EMessageIcon eIcon = EMessageIcon::Information;
};

SEventText EventText(const SSessionEvent& event);
