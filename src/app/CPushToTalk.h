#pragma once
// The push-to-talk hotkey as the settings describe it (PttKey, PttMode), driving ONAIR through
// the same call as a click on the button: the button goes down only once the switch worked.
//
// Thread rules: GUI thread only.

#include <QObject>

#include "CGlobalHotkey.h"

class IAppCore;

inline constexpr const char* KEY_PTT_KEY = "PttKey";
inline constexpr const char* KEY_PTT_MODE = "PttMode";

class CPushToTalk : public QObject {
    Q_OBJECT
public:
    explicit CPushToTalk(IAppCore& core);

    // (Re)reads the settings and grabs the key: 0 grabbed, 1 no key set, negative as
    // CGlobalHotkey::StartX11.
    int Start();
    CGlobalHotkey& Hotkey() { return m_hotkey; }
    EPttMode Mode() const { return m_eMode; }

private:
    void OnPressed();
    void OnReleased();

    IAppCore& m_core;
    CGlobalHotkey m_hotkey;
    EPttMode m_eMode = EPttMode::Hold;
};
