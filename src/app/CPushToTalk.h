#pragma once
// The push-to-talk hotkey as the settings describe it (PttKey, PttMode), driving ONAIR through
// the same call as a click on the button: the button goes down only once the switch worked.
// On Wayland (or without an X display) the key is asked of the desktop portal when it exists;
// otherwise it is grabbed on X11.
//
// Thread rules: GUI thread only.

#include <QObject>
#include <QString>

#include "CGlobalHotkey.h"
#include "CPortalHotkey.h"

class IAppCore;

// A Wayland session, where X11 key grabs see only the keys sent to our own windows.
bool IsWaylandSession();

inline constexpr const char* KEY_PTT_KEY = "PttKey";
inline constexpr const char* KEY_PTT_MODE = "PttMode";

class CPushToTalk : public QObject {
    Q_OBJECT
public:
    explicit CPushToTalk(IAppCore& core);

    // (Re)reads the settings and grabs the key: 0 grabbed on X11, 1 no key set, 2 asked of the
    // portal (CPortalHotkey::bound or failed follow), negative as CGlobalHotkey::StartX11.
    int Start();
    // Why the key set could not be taken at the last Start, for the user: a key without an X
    // key symbol (` or Caps Lock) or one another program holds. Empty when it was taken, none
    // is set, or there is no X display to take it on.
    QString Problem() const { return m_szProblem; }
    CGlobalHotkey& Hotkey() { return m_hotkey; }
    CPortalHotkey& Portal() { return m_portal; }
    EPttMode Mode() const { return m_eMode; }

private:
    void OnPressed();
    void OnReleased();

    IAppCore& m_core;
    CGlobalHotkey m_hotkey;
    CPortalHotkey m_portal;
    EPttMode m_eMode = EPttMode::Hold;
    QString m_szProblem;
};
