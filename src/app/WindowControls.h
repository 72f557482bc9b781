#pragma once
// The main window's controls and the program's title: the window's own business. The core names
// what it shows (MainWindowLink.h); the window maps it onto these.

#include <string>

#include "MainWindowLink.h"

constexpr int IDC_MIC_SLIDER = 1001;
constexpr int IDC_SPK_SLIDER = 1003;
constexpr int IDC_MIC_METER = 1004;
constexpr int IDC_SPK_METER = 1005;
constexpr int IDC_ONAIR = 1006;
constexpr int IDC_LISTEN = 1007;
constexpr int IDC_STATUS = 1008;
constexpr int IDC_REC = 1009;
constexpr int IDC_SETTINGS = 1013;
constexpr int IDC_TRACKINFO = 1016;

// The control that shows each of the core's texts, switches and levels.
constexpr int ControlOf(EShownText eText) {
    return eText == EShownText::Status ? IDC_STATUS : IDC_TRACKINFO;
}
constexpr int ControlOf(ESessionSwitch eSwitch) {
    switch (eSwitch) {
        case ESessionSwitch::OnAir:
            return IDC_ONAIR;
        case ESessionSwitch::Listen:
            return IDC_LISTEN;
        case ESessionSwitch::Rec:
            break;
    }
    return IDC_REC;
}
constexpr int ControlOf(ELevel eLevel) {
    return eLevel == ELevel::Speaker ? IDC_SPK_METER : IDC_MIC_METER;
}

// The window caption, tray tip and error-box caption ("たるばね v1.20 b22d"), CP932.
const std::string& AppTitle();
